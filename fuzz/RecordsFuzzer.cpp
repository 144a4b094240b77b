#include "records/FieldText.h"
#include "records/Records.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Any bytes of a record's size decode, and the record they give encodes to bytes
// that come back unchanged through decode and encode. Field text read back from
// what it writes is itself.
namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

template <typename Record> void roundTrip(std::string_view input)
{
    if (input.size() < Record::Size)
        return;
    const auto first = Record::fromBytes(input.substr(0, Record::Size));
    check(first.has_value());
    const std::string bytes = first->toBytes();
    check(bytes.size() == Record::Size);
    const auto second = Record::fromBytes(bytes);
    // Compared as bytes: a float field may hold a NaN, which equals nothing.
    check(second.has_value() && second->toBytes() == bytes);
}

void fieldText(std::string_view input)
{
    std::vector<char> field(input.begin(), input.end());
    const std::string text = FieldTextOf(field);
    check(FieldText(field) == text);
    check(FieldTextOf(field) == text); // the field as FieldText left it reads the same
    check(TrimRight(text) == text);
    std::vector<char> written(field.size());
    WriteField(written, text);
    check(FieldTextOf(written) == text);
    check(PadField(text, field.size()) == std::string(written.begin(), written.end()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip<PageRecord>(input);
    roundTrip<SelectionRecord>(input);
    roundTrip<WindowPlacementRecord>(input);
    roundTrip<SpawnRequest>(input);
    roundTrip<HostStatusRecord>(input);
    roundTrip<IconTimeRecord>(input);
    fieldText(input);
    return 0;
}
