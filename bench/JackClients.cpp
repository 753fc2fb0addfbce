// Counts the clients of the running JACK server that a program opened under one client name:
// JACK gives the first the name itself and each further one the name with "-01", "-02", ...
//   nq480-bench-jack-clients NAME...   one line per NAME: the name and its number of clients
// Exit 1 when the server does not answer.
#include <jack/jack.h>

#include <cstdio>
#include <string>

namespace {

// JACK numbers a taken name up to 99 times.
constexpr int MAX_SUFFIX = 99;

bool Exists(jack_client_t* client, const std::string& name) {
    char* const uuid = jack_get_uuid_for_client_name(client, name.c_str());
    if (uuid == nullptr) return false;
    jack_free(uuid);
    return true;
}

int ClientsNamed(jack_client_t* client, const std::string& name) {
    int count = Exists(client, name) ? 1 : 0;
    char suffix[8];
    for (int number = 1; number <= MAX_SUFFIX; ++number) {
        std::snprintf(suffix, sizeof suffix, "-%02d", number);
        if (Exists(client, name + suffix)) ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    jack_client_t* const client =
        jack_client_open("nq480-bench-jack-clients", JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "nq480-bench-jack-clients: the JACK server does not answer\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) std::printf("%s %d\n", argv[i], ClientsNamed(client, argv[i]));
    jack_client_close(client);
    return 0;
}
