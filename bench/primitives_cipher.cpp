// Cipher throughput against OpenSSL (filled in with the cipher).
