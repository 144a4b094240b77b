#include "agent/TreeFile.h"

#include <algorithm>
#include <unordered_map>

namespace agent {

namespace {
bool needsQuotes(const std::string& name)
{
    return name.find(',') != std::string::npos || name.front() == ' ' || name.front() == '"';
}

void appendPair(std::string& out, const std::string& name, bool last, int level, PageKind kind)
{
    if (last)
        out += '*';
    if (!name.empty() && needsQuotes(name)) {
        out += '"';
        out += name;
        out += '"';
    } else {
        out += name;
    }
    out += ',';
    out += static_cast<char>('0' + level / 10);
    out += static_cast<char>('0' + level % 10);
    out += ' ';
    out += static_cast<char>('0' + static_cast<int>(kind));
    out += "\r\n";
}
} // namespace

std::string buildTreeFile(const std::vector<PageRow>& pages, const std::vector<LinkRow>& links)
{
    const auto n = pages.size();
    std::unordered_map<std::int64_t, int> indexOf;
    indexOf.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        indexOf.emplace(pages[i].id, static_cast<int>(i));

    // Children of every page in one array, each page's run ordered by position.
    struct Child
    {
        int parent;
        int number;
        int page;
    };
    std::vector<Child> children;
    children.reserve(links.size());
    std::vector<char> hasParent(n, 0);
    for (const auto& link : links) {
        const auto p = indexOf.find(link.pageId);
        const auto c = indexOf.find(link.destId);
        if (p == indexOf.end() || c == indexOf.end())
            continue;
        children.push_back(Child{p->second, link.number, c->second});
        hasParent[static_cast<std::size_t>(c->second)] = 1;
    }
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
        return a.parent != b.parent ? a.parent < b.parent : a.number < b.number;
    });
    std::vector<int> start(n + 1, 0);
    for (const auto& c : children)
        ++start[static_cast<std::size_t>(c.parent) + 1];
    for (std::size_t i = 0; i < n; ++i)
        start[i + 1] += start[i];

    std::vector<int> roots;
    int top = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (pages[i].name == "TOP")
            top = static_cast<int>(i);
        else if (!hasParent[i])
            roots.push_back(static_cast<int>(i));
    }
    std::sort(roots.begin(), roots.end(), [&](int a, int b) {
        return pages[static_cast<std::size_t>(a)].name < pages[static_cast<std::size_t>(b)].name;
    });
    if (top >= 0)
        roots.insert(roots.begin(), top);

    std::string out;
    out.reserve(n * 16);
    struct Frame
    {
        int page;
        int level;
        bool last;
    };
    std::vector<Frame> stack;
    // Guards against a damaged store whose links form a loop.
    std::vector<char> written(n, 0);
    for (const int root : roots) {
        stack.push_back(Frame{root, 0, false});
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            const auto idx = static_cast<std::size_t>(f.page);
            if (written[idx])
                continue;
            written[idx] = 1;
            const auto& page = pages[idx];
            appendPair(out, page.name, f.last, f.level, kindOf(page.flags));
            if (f.level >= MaxTreeLevel || kindOf(page.flags) != PageKind::Menu)
                continue;
            const int first = start[idx];
            const int end = start[idx + 1];
            for (int k = end - 1; k >= first; --k)
                stack.push_back(Frame{children[static_cast<std::size_t>(k)].page, f.level + 1, k == end - 1});
        }
    }
    return out;
}

} // namespace agent
