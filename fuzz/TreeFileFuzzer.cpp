#include "tree/MenuTree.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The reader takes a path, so each input goes through one temporary file.
namespace {

const std::string& scratchPath()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/treewright-fuzz-tree-" + std::to_string(::getpid());
        std::atexit([] { std::remove(scratchPath().c_str()); });
        return p;
    }();
    return path;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::FILE* f = std::fopen(scratchPath().c_str(), "wb");
        if (!f)
            return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    MenuTree tree;
    const TreeFileReport report = tree.ParseTreeFile(scratchPath());
    check(report.opened);
    check(tree.rowCount() == tree.entryCount());

    // The column rules recomputed the plain way: column j is closed once a last
    // child at level j has been seen, until a page at level j or shallower follows
    // a deeper one.
    std::array<bool, MaxTreeLevel + 1> closed{};
    int previous = 0;
    const std::size_t n = tree.entryCount();
    for (std::size_t i = 0; i < n; ++i) {
        const TreeEntry e = tree.entry(i);
        check(e.level >= 0 && e.level <= MaxTreeLevel);
        check(e.kind >= 0 && e.kind <= 9);
        check(e.name.size() <= PageNameLength);
        const int L = e.level;
        if (L < previous)
            for (int j = L; j <= previous; ++j)
                closed[static_cast<std::size_t>(j)] = false;
        if (e.lastSibling)
            closed[static_cast<std::size_t>(L)] = true;
        previous = L;

        std::string expected;
        for (int j = 1; j < L; ++j)
            expected += closed[static_cast<std::size_t>(j)] ? ' ' : '|';
        if (L >= 1)
            expected += e.lastSibling || i + 1 == n ? '\\' : '+';
        expected += e.name;
        expected += ' ';
        expected += static_cast<char>('0' + e.kind);
        const std::string row = tree.rowText(i);
        check(row == expected);
        check(PageNameOfRow(row) == tree.rowPageName(i));
    }
    for (std::size_t j = 0; j < closed.size(); ++j)
        check(tree.ColumnClosed[j] == closed[j]);

    // The entries do not depend on where the read buffer's blocks end: 7 bytes
    // never hold the one-go pair, 31 hold it only near a block's start, so a
    // pair read either way straddles a block end.
    for (const std::size_t buffer : {std::size_t{7}, std::size_t{31}}) {
        MenuTree again;
        const TreeFileReport second = again.ParseTreeFile(scratchPath(), buffer);
        check(second.firstDamagedLine == report.firstDamagedLine);
        check(again.entryCount() == n);
        for (std::size_t i = 0; i < n; ++i)
            check(again.entry(i) == tree.entry(i));
    }
    return 0;
}
