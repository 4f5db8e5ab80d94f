// nimbreld as a program beyond loopback: TLS with the certificate it makes at its first start
// (fingerprint in its log and from --fingerprint), or with one given; plain HTTP only when asked
// for, with a warning; and, started as root, the switch to its own account before it listens.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "certificate/tls_identity.h"
#include "ctrl/ctrl.h"
#include "gui_types/version_text.h"
#include "http_client/http_errors.h"
#include "remoting/remotable.h"
#include "testing/nimbreld_process.h"
#include "tls/certificate_errors.h"
#include "tls/known_hosts.h"

namespace nimbrel::service::testing {
namespace {

namespace fs = std::filesystem;

class NimbreldTls : public ::testing::Test {
  protected:
    void SetUp() override {
        VolatileMode = 1;
        char pattern[] = "/tmp/nimbreld-tls-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX of pattern in place and returns null on failure, so
        // FRoot is read from pattern only after the assertion has passed.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        // Another account must reach its state below the test's directory.
        fs::permissions(FRoot,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The state directory gets the same traverse bits as the root, so an account other than
        // the test's own can reach FState below it.
        fs::create_directories(FRoot + "/state");
        fs::permissions(FRoot + "/state",
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // Processes started from here inherit VESK_ROOT, which is how the daemon and the
        // --fingerprint runs come to use FRoot + "/state/nimbreld" as their state.
        setenv("VESK_ROOT", FRoot.c_str(), 1);
        FState = FRoot + "/state/nimbreld";
        // One free loopback port serves every start within a test, including the restarts and the
        // runs that are expected to fail.
        FPort = FreeLoopbackPort();
    }
    // Undoes SetUp in reverse order, so a later test never sees this test's VESK_ROOT or its
    // files.
    void TearDown() override {
        unsetenv("VESK_ROOT");
        fs::remove_all(FRoot);
        VolatileMode = 0;
    }
    // Prepends --port so callers pass only the options under test. WaitForPort is a non-fatal
    // expectation, so the process is returned even when it never listened, and the log is printed
    // to explain why.
    std::unique_ptr<TNimbreldProcess> Start(std::vector<std::string> Arguments) {
        Arguments.insert(Arguments.begin(), {"--port", std::to_string(FPort)});
        auto process = std::make_unique<TNimbreldProcess>(Arguments, FRoot + "/nimbreld.log");
        EXPECT_TRUE(process->WaitForPort(FPort)) << Log();
        return process;
    }
    // A missing or unreadable file gives an empty string rather than an error, because the stream
    // then yields no characters.
    std::string Read(const std::string& Path) {
        std::ifstream file(Path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    std::string Log() { return Read(FRoot + "/nimbreld.log"); }
    // Keeps the first line only; without a newline, find returns npos and substr keeps the whole
    // text.
    std::string Password() {
        std::string password = Read(FState + "/password");
        return password.substr(0, password.find('\n'));
    }
    // What "nimbreld ARGUMENTS" prints on standard output, and its exit code.
    static std::pair<std::string, int> Run(const std::string& Arguments) {
        // Merges standard error into the pipe, so messages the daemon writes there also show up in
        // the returned text.
        const std::string command = std::string(NIMBRELD) + " " + Arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        std::array<char, 256> buffer{};
        // fgets reads at most 255 characters at a time, and the pieces are appended until end of
        // stream, so long lines arrive whole.
        while (pipe != nullptr && fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            output += buffer.data();
        }
        // A failed popen, or a child that was ended by a signal, is reported as exit code -1. For
        // example, status -1 has low bits 0x7f, so WIFEXITED is false.
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    std::string FRoot, FState;
    int FPort = 0;
};

TEST_F(NimbreldTls, BeyondLoopbackItSpeaksOnlyTlsWithTheCertificateItMade) {
    auto nimbreld = Start({"--listen", "0.0.0.0"});
    // Run here while the daemon is up, so --fingerprint reads the certificate that the start just
    // made in the state directory.
    const auto [fingerprint, code] = Run("--fingerprint");
    ASSERT_EQ(code, 0) << fingerprint;
    const std::string printed = fingerprint.substr(0, fingerprint.find('\n'));
    // 32 bytes give 64 hex digits, plus 31 colons between them, which makes 95 characters.
    EXPECT_EQ(printed.size(), 95u) << printed;  // 32 bytes in hex with colons
    EXPECT_NE(Log().find("SHA-256 fingerprint " + printed), std::string::npos) << Log();
    EXPECT_NE(Log().find("port " + std::to_string(FPort) + " (HTTPS)"), std::string::npos);
    // The private key must be readable and writable by its owner only (mode 0600).
    EXPECT_EQ(fs::status(FState + "/" + kStateKeyFile).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    TCtrl ctrl;
    ctrl.Client().SetPort(FPort);
    try {
        // The first TLS connection to a host without a remembered fingerprint must throw rather
        // than connect. The exception carries both the fingerprint and the key under which it is
        // remembered.
        ctrl.ConnectTo("https://127.0.0.1", Password(), VersionText());
        FAIL() << "no question about an unknown certificate";
    } catch (const ECertificateUnknown& e) {
        EXPECT_EQ(e.Fingerprint(), printed);
        ctrl.Client().KnownHosts().Remember(e.HostKey(), e.Fingerprint());
    }
    // Succeeds only because the fingerprint was remembered in the catch block above.
    EXPECT_TRUE(ctrl.ConnectTo("https://127.0.0.1", Password(), VersionText()));
    ctrl.Client().Disconnect();
    // The port speaks only TLS, so a plain HTTP request fails at the socket level.
    EXPECT_THROW(ctrl.ConnectTo("http://127.0.0.1", Password(), VersionText()), ESocketError);
    EXPECT_EQ(nimbreld->Stop(SIGTERM), 0) << Log();

    // The certificate stays across a restart: viewers that trusted it keep trusting it.
    auto again = Start({"--listen", "0.0.0.0"});
    // The same ctrl object still holds the remembered fingerprint, so connecting without any
    // question proves that the restart reused the stored certificate.
    EXPECT_TRUE(ctrl.ConnectTo("https://127.0.0.1", Password(), VersionText()));
    ctrl.Client().Disconnect();
    EXPECT_EQ(again->Stop(SIGTERM), 0) << Log();
}

TEST_F(NimbreldTls, AGivenCertificateIsUsedAndPlainHttpOnlyWhenAskedFor) {
    const TTlsIdentity identity = MakeSelfSignedIdentity({"monitor.example"}, {"127.0.0.1"});
    std::ofstream(FRoot + "/cert.pem") << identity.CertificatePem;
    std::ofstream(FRoot + "/key.pem") << identity.KeyPem;
    {
        auto nimbreld = Start({"--listen", "0.0.0.0", "--tls-cert", FRoot + "/cert.pem",
                               "--tls-key", FRoot + "/key.pem"});
        TCtrl ctrl;
        ctrl.Client().SetPort(FPort);
        // Trust is put in place in advance under the same host:port key the client looks up, so
        // the connection is expected to succeed without any question.
        ctrl.Client().KnownHosts().Remember(KnownHostKey("127.0.0.1", FPort), identity.Fingerprint);
        EXPECT_TRUE(ctrl.ConnectTo("https://127.0.0.1", Password(), VersionText()));
        ctrl.Client().Disconnect();
        EXPECT_EQ(nimbreld->Stop(SIGTERM), 0) << Log();
        // With a certificate given on the command line, the daemon writes none of its own into the
        // state directory.
        EXPECT_FALSE(fs::exists(FState + "/" + kStateCertificateFile));
        const auto [printed, code] =
            Run("--fingerprint --tls-cert " + FRoot + "/cert.pem --tls-key " + FRoot + "/key.pem");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(printed, identity.Fingerprint + "\n");
    }
    {
        // No certificate options are given here, so plain HTTP is the transport used; the log must
        // carry the warning.
        auto nimbreld = Start({"--listen", "0.0.0.0", "--insecure-plain-http"});
        EXPECT_NE(Log().find("warning: Listening on 0.0.0.0 with plain HTTP"), std::string::npos)
            << Log();
        TCtrl ctrl;
        ctrl.Client().SetPort(FPort);
        EXPECT_TRUE(ctrl.ConnectTo("http://127.0.0.1", Password(), VersionText()));
        ctrl.Client().Disconnect();
        EXPECT_EQ(nimbreld->Stop(SIGTERM), 0) << Log();
    }
    // A key that does not belong to the certificate stops the start with the reason.
    const TTlsIdentity other = MakeSelfSignedIdentity({"other"}, {});
    // Only the key file is replaced, so the certificate from the first block is now paired with a
    // key that belongs to a different certificate.
    std::ofstream(FRoot + "/key.pem") << other.KeyPem;
    // Built directly instead of through Start, because no port is ever expected; Wait returns the
    // exit code, which must be 1.
    TNimbreldProcess wrong({"--listen", "0.0.0.0", "--port", std::to_string(FPort), "--tls-cert",
                            FRoot + "/cert.pem", "--tls-key", FRoot + "/key.pem"},
                           FRoot + "/wrong.log");
    EXPECT_EQ(wrong.Wait(), 1);
    EXPECT_NE(Read(FRoot + "/wrong.log").find("does not belong to the certificate"),
              std::string::npos);
}

TEST_F(NimbreldTls, StartedAsRootItBecomesItsAccountBeforeListening) {
    // Changing to another account needs root, so the test skips otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    // State an older, root-run version left behind.
    fs::create_directories(FState);
    // Root owns this file because the test runs as root, so the ownership check below shows
    // whether the daemon hands existing state over to the account too.
    std::ofstream(FState + "/left-by-root") << "x";
    auto nimbreld = Start({"--listen", "0.0.0.0", "--user", "nobody"});
    // The lock file's first line is read as the daemon's process id, which is then used to open
    // its /proc status.
    const std::string pid = Read(FState + "/nimbreld.lock");
    const std::string status = Read("/proc/" + pid.substr(0, pid.find('\n')) + "/status");
    // The Uid line of /proc status lists the real, effective, saved and filesystem ids. All four
    // must be the account's, so that the daemon cannot switch back to root.
    const std::string ids = std::to_string(uid) + "\t" + std::to_string(uid) + "\t" +
                            std::to_string(uid) + "\t" + std::to_string(uid);
    EXPECT_NE(status.find("Uid:\t" + ids + "\n"), std::string::npos) << status;
    for (const auto& entry : fs::recursive_directory_iterator(FState)) {
        struct stat st {};
        // lstat does not follow symbolic links, so the check is made on each entry itself.
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid) << entry.path();
    }
    EXPECT_NE(Log().find("Started as root: running as nobody"), std::string::npos) << Log();
    EXPECT_EQ(nimbreld->Stop(SIGTERM), 0) << Log();

    // An account that does not exist is refused, saying what to do.
    TNimbreldProcess missing({"--port", std::to_string(FPort), "--user", "no-such-account-31"},
                             FRoot + "/missing.log");
    // The unknown account stops the start with exit code 1 before the daemon listens on anything.
    EXPECT_EQ(missing.Wait(), 1);
    EXPECT_NE(Read(FRoot + "/missing.log").find("\"no-such-account-31\", which does not exist"),
              std::string::npos)
        << Read(FRoot + "/missing.log");
}

TEST_F(NimbreldTls, CommandLineOfTheTransport) {
    // Exit code 2 marks a command-line error: either certificate option without its partner is
    // refused.
    EXPECT_EQ(Run("--tls-cert /x.pem").second, 2);  // without its key
    EXPECT_EQ(Run("--tls-key /x.pem").second, 2);
    // No daemon has run in this test, so the state holds no certificate, and --fingerprint fails
    // with exit code 1 and names the state directory.
    const auto [text, code] = Run("--fingerprint");
    EXPECT_EQ(code, 1);
    EXPECT_NE(text.find("no certificate in " + FState + " yet"), std::string::npos) << text;
}

}  // namespace
}  // namespace nimbrel::service::testing
