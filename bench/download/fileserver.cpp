// Serves one folder over HTTP on 127.0.0.1 at an ephemeral port, which it prints as its first line.
// Runs until standard input closes.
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
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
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
