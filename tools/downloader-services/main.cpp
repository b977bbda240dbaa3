// downloader-services: the configuration, web-log, geolocation, analytics
// collection and product-alert services a publisher runs for its
// downloaders, with the install funnel on a dashboard.
//
//   downloader-services --listen ADDR:PORT --products FILE
//                       --store sqlite:PATH|postgresql://... --token-file FILE
//
// Exit status: 0 after SIGTERM/SIGINT, 2 for a wrong command line, 3 for a
// products file that is refused, 4 for a store or token that cannot be
// used, 5 when the address cannot be bound.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include "access.h"
#include "products.h"
#include "routes.h"
#include "store.h"

namespace {

int Usage() {
  std::cerr << "usage: downloader-services --listen ADDR:PORT --products FILE "
               "--store sqlite:PATH|postgresql://... --token-file FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc ||
        (name != "--listen" && name != "--products" && name != "--store" && name != "--token-file") ||
        !options.emplace(name, argv[i + 1]).second) {
      return Usage();
    }
  }
  if (options.size() != 4) return Usage();
  const std::string listen = options["--listen"];
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return Usage();
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = -1;
  try {
    size_t used = 0;
    port = std::stoi(listen.substr(colon + 1), &used);
    if (used != listen.size() - colon - 1 || port < 0 || port > 65535) return Usage();
  } catch (const std::exception&) {
    return Usage();
  }

  // The signals are taken by one thread that stops the server.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<services::Products> products;
  try {
    products = std::make_unique<services::Products>(options["--products"]);
  } catch (const services::ProductsError& e) {
    std::cerr << "downloader-services: products file refused: " << e.what() << "\n";
    return 3;
  }
  std::unique_ptr<services::Store> store;
  std::unique_ptr<services::Access> access;
  try {
    store = services::OpenStore(options["--store"]);
    access = std::make_unique<services::Access>(options["--token-file"]);
  } catch (const std::exception& e) {
    std::cerr << "downloader-services: " << e.what() << "\n";
    return 4;
  }

  services::ServicesServer server(*products, *store, *access);
  const int bound = server.Bind(host, port);
  if (bound <= 0) {
    std::cerr << "downloader-services: cannot listen on " << listen << "\n";
    return 5;
  }
  std::thread stopper([&] {
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
  });
  std::cout << "downloader-services: " << products->size() << " products, " << store->kind()
            << " store, listening on http://" << (host.find(':') != std::string::npos ? "[" + host + "]" : host) << ":"
            << bound << std::endl;
  server.Listen();
  // Listen also ends when the server fails; the stopper must end too.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::cout << "downloader-services: stopped" << std::endl;
  return 0;
}
