/*
 * Splits a path after its last "/", so that both parts joined give the path again: "a/b.txt"
 * becomes "a/" and "b.txt", while "b.txt" has an empty directory part.
 */
#include "host/HostLibrary.h"

namespace {
std::string::size_type lastSeparator(const std::string& path)
{
    return path.find_last_of('/');
}
} // namespace

std::string HostLibrary::fnpart(const std::string& path)
{
    const auto p = lastSeparator(path);
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string HostLibrary::pppart(const std::string& path)
{
    const auto p = lastSeparator(path);
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

void HostLibrary::setTransferProgress(TransferProgress /*progress*/) {}
