/*
 * Turns tree text into a file that MenuTree can parse, and a parsed tree into a list of row texts
 * that a test compares in one go.
 */
#pragma once

#include "tree/MenuTree.h"

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

// Writes tree files into a fresh temporary directory and reads them back as rows.
class TreeFiles
{
public:
    std::string write(const std::string& contents, const std::string& name = "DEMO.C_T")
    {
        const std::string path = m_dir.filePath(QString::fromLatin1(name)).toStdString();
        // The unnamed stream is closed at the end of this statement, so the contents are on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        return path;
    }

    std::string path(const std::string& name) const { return m_dir.filePath(QString::fromLatin1(name)).toStdString(); }

    static std::vector<std::string> rows(const MenuTree& tree)
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < tree.rowCount(); ++i)
            out.push_back(tree.rowText(i));
        return out;
    }

private:
    QTemporaryDir m_dir;
};
