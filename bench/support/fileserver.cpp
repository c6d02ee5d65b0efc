// Serves one folder over HTTP on 127.0.0.1 at an ephemeral port, which it prints as its first line,
// the way a static file server in production does: TCP_NODELAY on, and no compression on the fly
// (the HTTP library would otherwise brotli-compress every JSON answer at its slowest setting,
// which costs the server far more time than the client spends). Runs until standard input closes.
#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-fileserver FOLDER\n");
        return 2;
    }
    httplib::Server server;
    server.set_tcp_nodelay(true);
    // Not a compressible type, so the answer goes out as it is on disk.
    server.set_file_extension_and_mimetype_mapping("json", "application/octet-stream");
    if (!server.set_mount_point("/", argv[1])) {
        std::fprintf(stderr, "bench-fileserver: cannot serve %s\n", argv[1]);
        return 1;
    }
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::thread stopper([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        server.stop();
    });
    std::printf("%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    stopper.join();
    return 0;
}
