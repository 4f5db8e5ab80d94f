# The viewer's side of TLS without user interface: which hosts get HTTPS, the fingerprints the
# user trusted, and the check of a service's certificate (OpenSSL). The service shares the
# fingerprint. Included by CMakeLists.txt of this directory.
find_package(OpenSSL REQUIRED)

target_sources(viewer_common PRIVATE
    tls/certificate_fingerprint.cpp
    tls/certificate_trust.cpp
    tls/known_hosts.cpp
    tls/service_endpoint.cpp
)
target_link_libraries(viewer_common PUBLIC OpenSSL::SSL OpenSSL::Crypto)

vesk_add_test(NAME viewer_tls_trust_test
    SOURCES tls/certificate_trust_test.cpp
    LIBRARIES viewer_common GTest::gtest_main)
