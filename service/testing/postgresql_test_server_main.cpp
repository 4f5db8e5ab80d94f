// postgresql_test_server start FILE | stop FILE: the ctest run's PostgreSQL server, started
// before the tests that need it (its directory written to FILE) and stopped after them.
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/postgresql_test_server.h"

using nimbrel::service::testing::TPostgresqlTestServer;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: postgresql_test_server start|stop FILE\n");
        return 2;
    }
    const std::string command = argv[1];
    const std::string file = argv[2];
    try {
        // A server a killed run left behind goes first.
        std::string directory;
        std::ifstream(file) >> directory;
        if (directory.starts_with("/tmp/nimbrel-postgresql-")) {
            TPostgresqlTestServer::Attach(directory)->Destroy();
            std::remove(file.c_str());
        }
        if (command == "start") {
            const auto server = TPostgresqlTestServer::Create(true);
            std::ofstream(file) << server->Directory() << "\n";
            std::printf("PostgreSQL test server in %s\n", server->Directory().c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "postgresql_test_server: %s\n", e.what());
        return 1;
    }
}
