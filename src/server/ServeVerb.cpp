/*
 * Runs the host from its command line to its orderly end. Options, listening address and TLS files
 * are checked first, then the locks are taken, and only then is the database opened and the server
 * started in Qt's event loop. Signals reach that loop as bytes through g_signalPipe: SIGHUP loads
 * the TLS files again, the others shut the server down, and its stopped signal ends the loop. The
 * order of the local objects in runServe matters, since they are destroyed in reverse: the server
 * goes before the accounts and the agent, and the locks go last.
 */
#include "AccountStore.h"
#include "ControlSocket.h"
#include "DatabaseCopy.h"
#include "HostServer.h"
#include "ServerLog.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Agent.h"
#include "agent/DatabaseLock.h"
#include "wire/Wire.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const Help = R"(Usage: treewright-host serve --db FILE [--listen ADDR:PORT] [options]

Serves the menu database to editors over TCP. Every session logs in with an
account (see: treewright-host user). SIGTERM or SIGINT tells every session
"Session shutdown", closes the database and exits 0. SIGHUP reads the TLS
certificate and key files again for new connections; open sessions stay.
  --db FILE                 the menu database (required)
  --listen ADDR:PORT        address to listen on (default 127.0.0.1:7170; port 0
                            picks a free port; the bound one is logged)
  --tls-cert FILE           PEM certificate (chain) for TLS
  --tls-key FILE            PEM private key for TLS
  --allow-insecure-remote   listen on a non-loopback address without TLS
                            (passwords then cross the network in the clear)
  --max-login-failures N    failed logins in a row before a peer address is
                            locked out for 5 minutes (default 5)
  --hash-cost interactive|minimum
                            the cost of the check made for unknown names
                            (default interactive); match it to the accounts'
                            (see user add --hash-cost)
  --help                    this text
)";

int fail(const std::string& message)
{
    std::cerr << "treewright-host serve: " << message << '\n';
    return 1;
}

// Global because a signal handler is given nothing but the signal's number. The handler writes to
// end 1 and the event loop reads from end 0.
int g_signalPipe[2] = {-1, -1};

// Runs in the middle of whatever the process was doing, so it may only call async-signal-safe
// functions such as write(). Logging, allocating or calling Qt here could deadlock; that work
// belongs in the notifier's handler in runServe.
void onSignal(int number)
{
    const char c = static_cast<char>(number);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// ADDR:PORT, [IPV6]:PORT or localhost:PORT; what is wrong with it otherwise.
std::optional<std::string> parseListen(const std::string& text, QHostAddress& address, quint16& port)
{
    const std::string example = " (e.g. 127.0.0.1:7170 or [::1]:7170)";
    std::string host;
    std::string portText;
    // The brackets keep the colons of an IPv6 address apart from the one before the port. In
    // "[::1]:7170" the bracket closes at 4, so the host is the 3 characters from 1, "::1", and the
    // port starts at 6.
    if (text.starts_with("[")) {
        const auto close = text.find(']');
        // The length is tested before the character after the bracket is read, so "[::1]" without
        // a port ends here.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return "--listen takes [IPV6]:PORT for an IPv6 address" + example;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    } else {
        return "--listen takes ADDR:PORT, not " + (text.empty() ? std::string("nothing") : text + " alone") + example;
    }
    // setAddress() takes numeric addresses only and looks up no names, so this one name is
    // translated by hand.
    if (host == "localhost")
        host = "127.0.0.1";
    if (!address.setAddress(QString::fromStdString(host)))
        return "--listen takes a numeric address or localhost before the port, not \"" + host + "\"" + example;
    bool ok = false;
    const uint p = QString::fromStdString(portText).toUInt(&ok);
    // Empty text and anything that is not a number fail in toUInt(). The upper limit must be
    // tested before the cast below, which would turn 65536 into 0, the request for any free port.
    if (!ok || p > 65535)
        return "the port of --listen is a number from 0 to 65535, not \"" + portText + "\"";
    port = static_cast<quint16>(p);
    return std::nullopt;
}

// Whether the key is the certificate's own: a pair that does not match loads, and
// then fails every handshake.
bool keyMatchesCertificate(const QByteArray& certPem, const QByteArray& keyPem)
{
    // These BIOs read straight from the arrays without a copy, so both arrays must live until the
    // BIOs are freed.
    BIO* certBio = BIO_new_mem_buf(certPem.constData(), static_cast<int>(certPem.size()));
    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size()));
    // Only the first certificate in the text is read, so in a chain file the server's own must
    // come first. Whatever fails to parse leaves a null pointer, and the result is then false.
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    const bool match = cert && key && X509_check_private_key(cert, key) == 1;
    // The free functions accept null, so one path cleans up after success and failure alike.
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(keyBio);
    BIO_free(certBio);
    // OpenSSL keeps errors in a queue for each thread; entries left here could be taken for errors
    // of a later TLS operation.
    ERR_clear_error();
    return match;
}

// On failure error holds the whole message for the user; what only names the kind of file in it.
std::optional<QByteArray> readWhole(const std::string& path, const std::string& what, std::string& error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read the TLS " + what + " file " + path + ": " + file.errorString().toStdString();
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<QSslConfiguration> loadTls(const std::string& certPath, const std::string& keyPath, std::string& error)
{
    const auto certPem = readWhole(certPath, "certificate", error);
    if (!certPem)
        return std::nullopt;
    const auto keyPem = readWhole(keyPath, "key", error);
    if (!keyPem)
        return std::nullopt;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*certPem, QSsl::Pem);
    // QSslKey must be told the algorithm and is null when the text does not fit it, so EC is tried
    // first and then RSA. A key of another kind stays null and is refused below.
    QSslKey key(*keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(*keyPem, QSsl::Rsa, QSsl::Pem);
    if (chain.isEmpty()) {
        error = "the TLS certificate file " + certPath + " holds no valid PEM certificate";
        return std::nullopt;
    }
    if (key.isNull()) {
        error = "the TLS key file " + keyPath + " holds no valid PEM private key (EC or RSA, unencrypted)";
        return std::nullopt;
    }
    // Comes after both files are known to parse, so a mismatch is not confused with a damaged
    // file.
    if (!keyMatchesCertificate(*certPem, *keyPem)) {
        error = "the TLS key in " + keyPath + " does not belong to the certificate in " + certPath;
        return std::nullopt;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // editors log in with a password, not a certificate
    return config;
}

// A renewed certificate takes effect without a restart: new handshakes use it,
// sessions already open keep theirs. A file that does not load keeps the old pair.
void reloadTls(HostServer& server, const VerbOptions& o)
{
    // The paths are those given at startup. A renewal has to replace the files in place; a host
    // started without TLS cannot gain it through SIGHUP.
    if (!o.values.count("--tls-cert")) {
        serverLog("SIGHUP: not serving TLS; nothing to reload");
        return;
    }
    std::string error;
    // The new pair is loaded and checked in full before the server is touched. If only the
    // certificate has been replaced so far, the key no longer matches and the old pair stays;
    // another SIGHUP is needed once both are in place.
    const auto tls = loadTls(o.value("--tls-cert"), o.value("--tls-key"), error);
    if (!tls) {
        serverLog("SIGHUP: " + error + "; keeping the certificate in use");
        return;
    }
    server.setTlsConfiguration(*tls);
    serverLog("SIGHUP: reloaded the TLS certificate and key");
}

} // namespace

int runServe(const std::vector<std::string>& args)
{
    const VerbOptions o =
        parseVerbOptions(args, {"--db", "--listen", "--tls-cert", "--tls-key", "--max-login-failures", "--hash-cost"},
                         {"--allow-insecure-remote"});
    if (const auto status = settledByOptions(o, "serve", Help))
        return *status;
    const std::string db = o.value("--db");
    if (const auto refused = refusedAsNoMenuDatabase(db, "serve"))
        return *refused;
    if (!std::filesystem::exists(db))
        return fail("no menu database at " + db + " (create it with: treewright-host init)");
    warnIfReadableByOthers(db, "serve");

    QHostAddress address;
    quint16 port = 0;
    if (const auto listenError =
            parseListen(o.value("--listen", "127.0.0.1:" + std::to_string(wire::DefaultPort)), address, port))
        return usageError("serve", *listenError);

    ServerConfig config;
    if (!parseHashCost(o.value("--hash-cost"), config.hashCost))
        return usageError("serve", "--hash-cost is interactive or minimum");
    if (o.values.count("--max-login-failures")) {
        bool ok = false;
        const int n = QString::fromStdString(o.value("--max-login-failures")).toInt(&ok);
        if (!ok || n < 1 || n > 1000)
            return usageError("serve", "--max-login-failures takes a number from 1 to 1000");
        config.throttle.maxFailures = n;
    }
    const bool hasCert = o.values.count("--tls-cert") > 0;
    const bool hasKey = o.values.count("--tls-key") > 0;
    // With only one of the two the host would otherwise start without TLS, though the user had
    // asked for it.
    if (hasCert != hasKey)
        return usageError("serve", "TLS needs both --tls-cert and --tls-key");
    if (hasCert) {
        std::string error;
        // At startup a pair that does not load ends the program, unlike in reloadTls, as there is
        // no earlier pair to go on with.
        config.tls = loadTls(o.value("--tls-cert"), o.value("--tls-key"), error);
        if (!config.tls)
            return fail(error + "\n(to make a test pair: openssl req -x509 ..., the whole command under EXAMPLES in "
                                "man treewright-host)");
    }
    if (!address.isLoopback() && !config.tls) {
        if (!o.has("--allow-insecure-remote"))
            return usageError("serve", "a non-loopback address needs TLS (--tls-cert FILE --tls-key FILE), or "
                                       "--allow-insecure-remote to send passwords in the clear");
        serverLog("WARNING: serving a non-loopback address without TLS; passwords and menus cross the network "
                  "in the clear");
    }

    // The lock is the database's, not this process's: a second serve, or an editor
    // with the file as its own host, would hand out the editing lock as well.
    std::string lockError;
    const auto lock = agent::DatabaseLock::take(db, "treewright-host serve", lockError);
    // The lock is held by this local until runServe returns, so it outlasts the agent, which lives
    // inside the try block below.
    if (!lock)
        return fail(lockError);

    // The pair must exist before the handlers are installed, or an early signal would be written
    // to descriptor -1 and lost. A signal that comes before the event loop runs waits here as a
    // byte until the notifier is active.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return fail("cannot set up signal handling");
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where possible, so other code need not
    // deal with EINTR from them.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Writing to a connection the other side has closed would otherwise end the whole process;
    // with the signal ignored, the write just fails.
    std::signal(SIGPIPE, SIG_IGN);

    // Before the database opens, and let go after it closes: restore waits for it.
    const dbcopy::ServeLock serving(db, dbcopy::ServeLock::Serving);
    if (!serving.held())
        return fail("a restore of " + db + " is under way");
    int status = 0;
    try {
        // Declared before the server that is built on them, so they are still there while it is
        // being destroyed.
        agent::Agent agent(db);
        AccountStore accounts(db);
        if (accounts.names().empty())
            serverLog("WARNING: no accounts yet; nobody can log in (add one with: treewright-host user add)");
        // The warning is left out when the host itself is set to the minimum cost. It does not
        // stop the start: such accounts can still log in.
        if (config.hashCost != HashCost::Minimum) {
            for (const std::string& name : accounts.names()) {
                const auto hash = accounts.hashOf(name);
                if (hash && !hasInteractiveCost(*hash))
                    serverLog("WARNING: account " + name +
                              " has a minimum-cost password hash, weak if the database is stolen; give it a new "
                              "password with: treewright-host user passwd");
            }
        }
        HostServer server(agent, accounts, config);
        QString error;
        if (!server.listen(address, port, &error))
            return fail("cannot listen on " + address.toString().toStdString() + ":" + std::to_string(port) + ": " +
                        error.toStdString());
        // The port is asked of the server because with port 0 the system has picked one, and this
        // line is where the user learns it.
        serverLog("listening on " + address.toString().toStdString() + " port " + std::to_string(server.port()) +
                  (config.tls ? " (TLS)" : ""));
        // The administrator's verbs (sessions, lock, login) reach this server here, not over the network.
        ControlSocket control(server);
        control.listen(ControlSocket::pathFor(db));

        // Buffers of a MiB and more (files, big frames) go back to the system when
        // freed, and what a flood left behind is returned now and then.
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
        QTimer trim;
        QObject::connect(&trim, &QTimer::timeout, [] { malloc_trim(0); });
        trim.start(10000);

        // Turns the bytes written by onSignal into ordinary events, so the handler below may log,
        // read files and call the server.
        QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &server, [&] {
            char c = 0;
            // One byte is one signal. If more are waiting, the notifier fires again for each.
            [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
            if (c == SIGHUP) {
                reloadTls(server, o);
                return;
            }
            // Shutdown begins once: a second SIGTERM, or a SIGHUP while sessions are ending, is no
            // longer read.
            notifier.setEnabled(false);
            server.shutdown();
        });
        // Queued, so that quit() runs from the event loop after the server has returned from the
        // code that emitted the signal, not in the middle of it.
        QObject::connect(&server, &HostServer::stopped, QCoreApplication::instance(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
        status = QCoreApplication::exec();
        // Sessions end (and give back their locks) before the agent closes the database.
    } catch (const agent::AgentError& e) {
        // By now the objects of the try block are destroyed, so the server and the database are
        // closed before the message appears.
        return fail(e.message);
    } catch (const AccountError& e) {
        return fail(e.message);
    }
    // Stands after the try block because the agent is destroyed at its end; inside it, the message
    // would come too early.
    serverLog("stopped; database closed");
    return status;
}
