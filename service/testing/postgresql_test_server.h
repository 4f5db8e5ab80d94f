// A PostgreSQL server of the tests' own: initdb and the server in a temporary directory, as an
// unprivileged account (postgres when the tests run as root, else the tests' own), listening on
// a Unix socket in that directory only, with durability off (the tests do not survive a crash of
// the machine, and need not). Removed when stopped.
//
// One server serves a whole ctest run: the fixture test "nimbreld_postgresql_start" starts it
// with the program postgresql_test_server, which writes its directory to the file that
// VESK_TEST_POSTGRESQL names, and "nimbreld_postgresql_stop" stops it. A test program run by
// hand, without that variable, starts one of its own at first use and stops it at exit.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace nimbrel::service::testing {

class TPostgresqlTestServer {
  public:
    // Makes a cluster in a new temporary directory and starts it. Detached: it outlives this
    // process (until Stop); otherwise it also ends when this process ends. Raises
    // std::runtime_error with the reason when it cannot.
    // Durable: the server's defaults (fsync, synchronous commit) instead of durability off, for
    // benchmarks whose figures must be a real server's.
    static std::unique_ptr<TPostgresqlTestServer> Create(bool Detached, bool Durable = false);
    // A server Create(true) started in Directory.
    static std::unique_ptr<TPostgresqlTestServer> Attach(const std::string& Directory);
    ~TPostgresqlTestServer();

    // A new, empty schema of its own in the database "nimbrel": the connection URI that uses it.
    std::string NewStore();
    // The URI of the database "nimbrel" with the default schema.
    std::string Uri() const;
    const std::string& Directory() const { return FDirectory; }

    // Stops the server (fast shutdown: connections are cut) and starts it again on the same data.
    void Stop();
    void Start();
    // Stops the server and removes its directory.
    void Destroy();

  private:
    TPostgresqlTestServer(std::string Directory, bool Owned, bool Detached, bool Durable = false)
        : FDirectory(std::move(Directory)), FOwned(Owned), FDetached(Detached), FDurable(Durable) {}
    pid_t RunningPid() const;

    std::string FDirectory;
    bool FOwned;
    bool FDetached;
    bool FDurable;
    pid_t FChild = -1;  // the server, when this process started it
};

// The server of this test program: the ctest run's (VESK_TEST_POSTGRESQL), else its own. Raises
// when neither can be had.
TPostgresqlTestServer& SharedPostgresqlServer();

}  // namespace nimbrel::service::testing
