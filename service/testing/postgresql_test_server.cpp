/*
 * Runs a private PostgreSQL cluster for tests. Create makes a temporary directory and runs initdb
 * into its data subdirectory. Start launches postgres on a Unix socket there, polls until it
 * answers and makes the database nimbrel. Spawn runs each program, through setpriv as the postgres
 * account when this process is root. FChild is the server's pid only when this object started it;
 * otherwise Stop finds the server through postmaster.pid. NewStore gives each test a schema of its
 * own, so tests sharing one server see separate tables.
 */
#include "testing/postgresql_test_server.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nimbrel::service::testing {
namespace {

constexpr int kPort = 5432;  // names the socket file only: the server listens on no TCP port

// The newest installed server's programs.
std::string BinDirectory() {
    // Picks the subdirectory with the largest leading number that holds bin/postgres. atoi gives 0
    // for a name without a number, which never beats the starting bestVersion of 0. With error
    // passed, a missing /usr/lib/postgresql ends the loop without throwing and leads to the error
    // below.
    std::string best;
    int bestVersion = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion &&
            std::filesystem::exists(entry.path() / "bin" / "postgres", error)) {
            bestVersion = version;
            best = (entry.path() / "bin").string();
        }
    }
    if (best.empty()) {
        throw std::runtime_error(
            "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/postgres): "
            "scripts/deps.sh installs it");
    }
    return best;
}

std::string Tail(const std::string& File) {
    std::ifstream in(File);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // Keeps the last 2000 characters of the log, where the program's final error lines are.
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// Runs Argv as the server's account in Directory, its output into Log. Detached: in a session
// of its own; otherwise it ends with this process. Returns its pid.
pid_t Spawn(const std::vector<std::string>& Argv, const std::string& Directory,
            const std::string& Log, bool Detached) {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        // When root, setpriv drops to the postgres account. The parent-death signal that prctl
        // sets below is cleared when setpriv changes the credentials, so for a non-detached child
        // setpriv sets it again with --pdeathsig.
        argv = {"setpriv", "--reuid=postgres", "--regid=postgres", "--clear-groups"};
        if (!Detached) {
            argv.push_back("--pdeathsig=SIGQUIT");
        }
        argv.push_back("--");
    }
    argv.insert(argv.end(), Argv.begin(), Argv.end());
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        if (Detached) {
            // In a session of its own, a detached server is not reached by signals sent to the
            // test's terminal or process group.
            setsid();
        } else {
            prctl(PR_SET_PDEATHSIG, SIGQUIT);
        }
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives fork and exec; clearing it lets the server receive the signals
        // Stop sends, even when the test process blocks them.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(Directory.c_str()) != 0) {
            // 126 for a bad directory and 127 for a failed exec make the two cases distinct in the
            // status Wait returns.
            _exit(126);
        }
        FILE* out = std::fopen(Log.c_str(), "a");
        if (out != nullptr) {
            dup2(fileno(out), STDOUT_FILENO);
            dup2(fileno(out), STDERR_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    return child;
}

int Wait(pid_t Child) {
    int status = 0;
    // Retries only when a signal interrupts waitpid. A death by signal is reported as 128 plus its
    // number, so SIGKILL gives 137.
    while (waitpid(Child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SocketUri(const std::string& Directory, const std::string& Database) {
    // A host that names a directory makes libpq connect through the Unix socket in that directory,
    // and the port completes the socket file's name. The user nimbrel is the superuser that initdb
    // creates with -U.
    return "postgresql:///" + Database + "?host=" + Directory + "&port=" + std::to_string(kPort) +
           "&user=nimbrel";
}

void Execute(const std::string& Uri, const std::string& Sql) {
    // Each call opens a connection of its own and closes it before any throw, so a failure leaves
    // no connection open. Both a command result and a row result count as success.
    PGconn* connection = PQconnectdb(Uri.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(connection);
        PQfinish(connection);
        throw std::runtime_error("Cannot connect to the test server: " + message);
    }
    PGresult* result = PQexec(connection, Sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK ||
                    PQresultStatus(result) == PGRES_TUPLES_OK;
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
    if (!ok) {
        throw std::runtime_error(Sql + ": " + message);
    }
}

}  // namespace

std::unique_ptr<TPostgresqlTestServer> TPostgresqlTestServer::Create(bool Detached,
                                                                     bool Durable) {
    char pattern[] = "/tmp/nimbrel-postgresql-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("Cannot make a temporary directory");
    }
    std::unique_ptr<TPostgresqlTestServer> server(
        new TPostgresqlTestServer(pattern, true, Detached, Durable));
    if (geteuid() == 0) {
        const passwd* account = getpwnam("postgres");
        // initdb refuses to run as root, so the directory goes to postgres, which can then create
        // data inside it.
        if (account == nullptr || chown(pattern, account->pw_uid, account->pw_gid) != 0) {
            server->Destroy();
            throw std::runtime_error(
                "The account postgres is missing (the package postgresql makes it): initdb "
                "refuses to run as root");
        }
    }
    const std::string log = server->FDirectory + "/initdb.log";
    // initdb is waited for here, so it runs non-detached. Trust authentication lets the tests
    // connect without a password, and --no-sync skips flushing the new cluster to disk.
    const int status = Wait(Spawn({BinDirectory() + "/initdb", "-D", server->FDirectory + "/data",
                                   "-U", "nimbrel", "-A", "trust", "-E", "UTF8", "--locale=C",
                                   "--no-sync"},
                                  server->FDirectory, log, false));
    if (status != 0) {
        const std::string reason = Tail(log);
        server->Destroy();
        throw std::runtime_error("initdb failed (" + std::to_string(status) + "): " + reason);
    }
    // Any failure in Start removes the directory, so a failed Create leaves nothing behind.
    try {
        server->Start();
    } catch (...) {
        server->Destroy();
        throw;
    }
    return server;
}

std::unique_ptr<TPostgresqlTestServer> TPostgresqlTestServer::Attach(
    const std::string& Directory) {
    // Not owned and detached: the destructor leaves this server running, and only an explicit Stop
    // or Destroy touches it.
    return std::unique_ptr<TPostgresqlTestServer>(
        new TPostgresqlTestServer(Directory, false, true));
}

TPostgresqlTestServer::~TPostgresqlTestServer() {
    // Only a server that Create started non-detached is removed at destruction; a detached one
    // must outlive this process.
    if (FOwned && !FDetached) {
        Destroy();
    }
}

void TPostgresqlTestServer::Start() {
    const std::string log = FDirectory + "/server.log";
    // An empty listen_addresses turns TCP off, so only the socket in -k's directory serves.
    // max_connections is raised to 200 so that many test connections fit at once.
    std::vector<std::string> argv{BinDirectory() + "/postgres", "-D", FDirectory + "/data", "-k",
                                  FDirectory, "-p", std::to_string(kPort), "-c",
                                  "listen_addresses=", "-c", "max_connections=200"};
    if (!FDurable) {
        for (const char* setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
            argv.push_back("-c");
            argv.push_back(setting);
        }
    }
    FChild = Spawn(argv, FDirectory, log, FDetached);
    const std::string uri = SocketUri(FDirectory, "postgres");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Between pings the loop checks every 20 ms whether the child has ended, so a failed start
    // reports its log at once instead of after 60 s.
    while (PQping(uri.c_str()) != PQPING_OK) {
        int status = 0;
        if (waitpid(FChild, &status, WNOHANG) == FChild) {
            FChild = -1;
            throw std::runtime_error("The PostgreSQL test server ended at its start: " +
                                     Tail(log));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("The PostgreSQL test server did not start within 60 s: " +
                                     Tail(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The database postgres always exists. nimbrel is created only when connecting to it fails, so
    // a restart on existing data keeps it.
    Execute(uri, "SELECT 1");
    PGconn* check = PQconnectdb(SocketUri(FDirectory, "nimbrel").c_str());
    const bool exists = PQstatus(check) == CONNECTION_OK;
    PQfinish(check);
    if (!exists) {
        Execute(uri, "CREATE DATABASE nimbrel");
    }
}

pid_t TPostgresqlTestServer::RunningPid() const {
    // The first line of postmaster.pid is the postmaster's pid. The result is -1 when the file is
    // missing or unreadable.
    std::ifstream pidFile(FDirectory + "/data/postmaster.pid");
    pid_t pid = -1;
    pidFile >> pid;
    return pidFile ? pid : -1;
}

void TPostgresqlTestServer::Stop() {
    // SIGINT asks the postmaster for a fast shutdown. A child of this process is reaped by Wait;
    // an attached server is not this process's child, so its pid is polled instead.
    const pid_t pid = FChild > 0 ? FChild : RunningPid();
    if (pid <= 0) {
        return;
    }
    // The child is setpriv's exec of postgres, or postgres itself: the postmaster.
    kill(FChild > 0 ? FChild : pid, SIGINT);
    if (FChild > 0) {
        Wait(FChild);
        FChild = -1;
    } else {
        // Signal 0 only tests whether the pid still exists.
        while (kill(pid, 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void TPostgresqlTestServer::Destroy() {
    Stop();
    std::error_code error;
    // Removal errors are ignored, so Destroy can run in the destructor and after a failed start.
    std::filesystem::remove_all(FDirectory, error);
}

std::string TPostgresqlTestServer::Uri() const { return SocketUri(FDirectory, "nimbrel"); }

std::string TPostgresqlTestServer::NewStore() {
    static std::atomic<int> counter{0};
    // The process id and a per-process counter keep names apart across parallel test programs that
    // share one server, for example t4242_0 and then t4242_1. The leading letter keeps the name a
    // valid identifier.
    const std::string schema =
        "t" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    Execute(Uri(), "CREATE SCHEMA " + schema);
    // options=-csearch_path=<schema>, with "=" encoded as %3D, makes each connection of the store
    // resolve unqualified tables in the new schema.
    return Uri() + "&options=-csearch_path%3D" + schema;
}

TPostgresqlTestServer& SharedPostgresqlServer() {
    // A function-local static: the server is made at first use, and one started here with
    // Create(false) is destroyed, and so removed, at program exit.
    static std::unique_ptr<TPostgresqlTestServer> server = [] {
        const char* file = std::getenv("VESK_TEST_POSTGRESQL");
        if (file != nullptr && file[0] != '\0') {
            std::ifstream in(file);
            std::string directory;
            std::getline(in, directory);
            // An unreadable or empty file leaves directory empty.
            if (directory.empty()) {
                throw std::runtime_error(std::string("VESK_TEST_POSTGRESQL names ") + file +
                                         ", which names no server: did its fixture start?");
            }
            return TPostgresqlTestServer::Attach(directory);
        }
        return TPostgresqlTestServer::Create(false);
    }();
    return *server;
}

}  // namespace nimbrel::service::testing
