# SHA-256 and SHA-512 come from the system's libcrypto (OpenSSL 3).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(${TARGET} PUBLIC OpenSSL::Crypto)
