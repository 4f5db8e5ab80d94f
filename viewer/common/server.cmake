# The server side of the command protocol: what the monitoring service and the viewer's loopback
# double share. Included by CMakeLists.txt of this directory; adds to the library viewer_common.

target_sources(viewer_common PRIVATE
    server/monitoring_server.cpp
    server/name_wildcard.cpp
)

vesk_add_test(NAME viewer_server_test
    SOURCES
        server/monitoring_server_test.cpp
        server/name_wildcard_test.cpp
    LIBRARIES viewer_common GTest::gtest_main)
