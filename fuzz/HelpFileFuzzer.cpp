#include "dialogs/HelpFile.h"

#include <cstdint>
#include <cstdlib>

// Any text either parses or is refused with a reason; a parsed file's topics are
// all reachable by their number and searchable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = size % 2 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    QString error;
    const auto help = HelpFile::parse(text, &error);
    if (!help) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    for (const HelpTopic& t : help->topics()) {
        const HelpTopic* found = help->topic(t.context);
        if (!found)
            std::abort();
        (void)help->exact(t.title);
    }
    if (help->search(QString()).size() != help->topics().size())
        std::abort();
    return 0;
}
