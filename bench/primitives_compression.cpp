// Compression throughput (filled in with the compression).
