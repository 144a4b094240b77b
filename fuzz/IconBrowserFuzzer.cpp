/*
 * Opens the icon window over a host whose replies, records and files are drawn from the input,
 * then checks what the window asked for and what it left on disk. The window's calls go through
 * Watch, which checks the commands and forwards them to FuzzedConnector, whose overrides consume
 * the input in the order they are called. The test draws from the same provider, so a changed
 * order of calls gives the same input another meaning. Each run works in an emptied folder, and
 * the files are examined only after the window is destroyed.
 */
#include "editors/frmIconView.h"
#include "host/HostConnector.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

// The Icon Browser over a connector whose every answer comes from the input: the
// name batches, the time stamp records and the icon files. Whatever they hold,
// the window asks for at most 20 batches, every command it hands the library is
// free of NUL, and the only files written are in the icon cache, no part file left.
namespace {

namespace fs = std::filesystem;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// One folder serves the whole process. The path is never freed, because the exit handler calls
// this function again to learn what to remove.
const fs::path& scratchDir()
{
    static const fs::path* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/treewright-fuzz-icons-XXXXXX";
        check(::mkdtemp(name.data()) != nullptr);
        auto* made = new fs::path(name);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratchDir(), ignored);
        });
        return made;
    }();
    return *dir;
}

// The real connector's vetting and file writing, over answers from the input.
class FuzzedConnector final : public HostConnector
{
public:
    // The provider is held by reference and must outlive the connector. The system name, up to 12
    // bytes of any value, is the first thing taken from the input.
    FuzzedConnector(FuzzedDataProvider& in, std::string home) : m_in(in), m_home(std::move(home))
    {
        setSystemName(m_in.ConsumeRandomLengthString(12));
    }

    // Counts the icon list requests made through readText; public so that the test can hold it to
    // its limit.
    int batches = 0;

    std::int16_t regapp(const std::string&, HostEventReceiver*) override
    {
        setRegistered(true);
        return 1;
    }
    std::string homedir() override { return m_home; }
    std::int16_t connected() override { return 1; }
    void freeup() override {}
    void unrapp() override { setRegistered(false); }

private:
    std::string write(const std::string&, std::int16_t, std::string) override
    {
        return m_in.ConsumeRandomLengthString(64);
    }
    std::string upload(hostfiles::UploadFile) override { return m_in.ConsumeRandomLengthString(64); }
    std::optional<std::string> readRecord(const std::string&, std::int16_t length) override
    {
        // One bit of the input decides between no record at all and a record. Once the input is
        // used up the bit is 0, so later reads fail.
        if (!m_in.ConsumeBool())
            return std::nullopt;
        std::string record = m_in.ConsumeBytesAsString(static_cast<std::size_t>(length));
        // A record cut short by the end of the input is filled with zeros, so its size is always
        // the one asked for.
        record.resize(static_cast<std::size_t>(length), '\0');
        return record;
    }
    std::string readText(const std::string& command) override
    {
        if (command == "sa:starticon" || command == "sa:nexticon")
            ++batches;
        return m_in.ConsumeRandomLengthString(2048);
    }
    std::optional<std::int64_t> fetchFile(const std::string&, const FileSink& sink) override
    {
        if (!m_in.ConsumeBool())
            return std::nullopt;
        // Up to three parts of at most 70000 bytes each, and a part may be empty. With no parts
        // the fetch still succeeds. When the sink refuses a part, the rest is not sent and the
        // fetch fails.
        for (int parts = m_in.ConsumeIntegralInRange(0, 3); parts > 0; --parts) {
            if (!sink(m_in.ConsumeRandomLengthString(70000)))
                return std::nullopt;
        }
        // This number is drawn apart from the bytes delivered, so it can be negative or have
        // nothing to do with them.
        return m_in.ConsumeIntegral<std::int64_t>();
    }
    bool startList(const std::string&, const std::string&, std::int16_t, HostEventReceiver*) override { return false; }
    std::optional<HostStatus> status() override
    {
        if (!m_in.ConsumeBool())
            return std::nullopt;
        return HostStatus{m_in.ConsumeRandomLengthString(32), 1, false};
    }

    FuzzedDataProvider& m_in;
    std::string m_home;
};

// Sees what the window hands the library before the library cuts it.
class Watch final : public HostLibrary
{
public:
    // Keeps a reference, so the wrapped library must live longer than this object.
    explicit Watch(HostLibrary& inner) : m_inner(inner) {}

    std::int16_t regapp(const std::string& a, HostEventReceiver* r) override { return m_inner.regapp(a, r); }
    std::string homedir() override { return m_inner.homedir(); }
    std::int16_t connected() override { return m_inner.connected(); }
    void freeup() override { m_inner.freeup(); }
    void unrapp() override { m_inner.unrapp(); }
    // The four calls that take a command pass it through seen() first; a keyword for wtspace or a
    // field for sysrno goes on unchecked.
    std::string swrtdpkv(const std::string& c, std::int16_t length, std::string_view payload) override
    {
        return m_inner.swrtdpkv(seen(c), length, payload);
    }
    std::int16_t sreadpk(const std::string& c, std::int16_t length, char* buffer) override
    {
        return m_inner.sreadpk(seen(c), length, buffer);
    }
    std::string sreadpkv(const std::string& c) override { return m_inner.sreadpkv(seen(c)); }
    std::int16_t rgtdpk(const std::string& c, const std::string& prefix, std::int16_t number,
                        HostEventReceiver* r) override
    {
        return m_inner.rgtdpk(seen(c), prefix, number, r);
    }
    std::string wtspace(const std::string& keyword) override { return m_inner.wtspace(keyword); }
    std::string cbkrspv() override { return m_inner.cbkrspv(); }
    std::string sysrno(const std::string& field) override { return m_inner.sysrno(field); }
    void systat(HostStatusRecord& record) override { m_inner.systat(record); }
    void rterr(std::int16_t number, const std::string& message) override { m_inner.rterr(number, message); }

private:
    // Hands back the same reference, so a call can check its argument in place. The search covers
    // the string's full size, so it also finds a NUL in the middle.
    static const std::string& seen(const std::string& command)
    {
        check(command.find('\0') == std::string::npos);
        return command;
    }

    HostLibrary& m_inner;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Widgets need the application to exist first, and it reads the platform setting when
    // constructed, so the variable is set before this line. Being static, it serves every input.
    static QApplication app(*argc, *argv);
    // A message box the window shows is answered at once, as by a user.
    auto* answer = new QTimer(&app);
    // A zero interval fires whenever an event loop has nothing else to do, also in the loop a
    // modal box runs itself. Without it, such a box would hang the run.
    answer->setInterval(0);
    QObject::connect(answer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    answer->start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path work = scratchDir() / "work";
    const fs::path run = work / "run";
    std::error_code ec;
    // Leftovers from the previous input would otherwise be counted against this one in the file
    // check at the end.
    fs::remove_all(work, ec);
    fs::create_directories(run);
    const QString before = QDir::currentPath();
    // Files the window writes by relative path now land under the work folder, where the walk at
    // the end finds them.
    QDir::setCurrent(QString::fromStdString(run.string()));

    FuzzedDataProvider in(data, size);
    // Each object from here to the context refers to earlier ones, so the order of declaration
    // also keeps them alive long enough.
    FuzzedConnector connector(in, (work / "home").string());
    Watch host(connector);
    host.regapp("ZORVA", nullptr);
    ProgramState state;
    state.DialogReturn = in.ConsumeRandomLengthString(12);
    AppContext context{state, host};
    // Declared outside the block because the cache path is built from it after the window is gone.
    std::string system;
    {
        frmIconView view(context);
        system = host.sysrno("");
        // A few more entries looked at, as a user would.
        for (int i = in.ConsumeIntegralInRange(0, 4); i > 0 && view.lstIcons->count() > 0; --i)
            view.lstIcons->setCurrentRow(in.ConsumeIntegralInRange(0, view.lstIcons->count() - 1));
    }
    // Put back before the next input, which deletes the work folder and would otherwise find the
    // process still inside it.
    QDir::setCurrent(before);
    check(connector.batches <= 20);

    // Files only in the icon cache, beside the working folder, and none of them a part file.
    const fs::path cache = work / system / "ICONS";
    // A run that writes nothing passes. A file directly under the work folder, or one level below
    // the cache, has another parent and aborts.
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
        if (!entry.is_regular_file())
            continue;
        check(entry.path().parent_path() == cache);
        check(entry.path().extension() != ".part");
    }
    return 0;
}
