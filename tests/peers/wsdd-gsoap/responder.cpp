// A WS-Discovery target service built from gSOAP's own WS-Discovery 2005/04 plugin, so that our
// search meets a responder we did not write: it joins 239.255.255.250 on one interface and
// answers Probes as an ONVIF NetworkVideoTransmitter would, unicast to the prober.
//
//   wsdd-gsoap-responder --address ADDR [--endpoint URN] [--name NAME] [--hardware HW]
//                        [--xaddr URL] [--types nvt|device|both]
//
// It prints "wsdd-gsoap ready" once joined, logs one line per Probe on stderr, and runs until
// SIGTERM or SIGINT. Only the run's test LAN ever sees it: it binds nothing but port 3702 and
// answers nothing but the address a Probe came from.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "wsddapi.h"

// The namespace table of every message this program reads and writes. dn and tds are here so
// that gSOAP hands us a probed type as "dn:NetworkVideoTransmitter" whatever prefix the prober
// chose, and writes ours with these prefixes, declared on the envelope.
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope",
     "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding",
     "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"dn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

namespace {

constexpr int kDiscoveryPort = 3702;
constexpr const char* kDiscoveryGroup = "239.255.255.250";

volatile std::sig_atomic_t g_stop = 0;

struct Settings {
    std::string address;
    std::string endpoint = "urn:uuid:6a0f2c1e-9b7d-4e35-8c41-0d5e7a3b9f10";
    std::string name = "gSOAP responder";
    std::string hardware = "WSDD-GSOAP";
    std::string xaddr;
    std::string types = "both";
};

// What the Probe handler needs: the answer's fields and a context of its own to send it with,
// since the listening context is in the middle of reading the Probe.
struct Responder {
    Settings settings;
    std::string types;
    std::string scopes;
    soap* sender = nullptr;
};

void OnSignal(int)
{
    g_stop = 1;
}

// A scope value may not hold spaces (Scopes is a list split at white space); RFC 3986 escapes
// keep the name readable for any client that percent-decodes it.
std::string ScopeEscape(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

std::vector<std::string> Words(const char* list)
{
    std::vector<std::string> words;
    std::istringstream in(list ? list : "");
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// WS-Discovery's rule: a Probe matches when every type it lists is one of ours and every scope
// it lists is a leading part (by path segment, as RFC 3986 matching has it) of one of ours.
bool Matches(const Responder& r, const char* types, const char* scopes)
{
    const std::vector<std::string> ours = Words(r.types.c_str());
    const std::set<std::string> ourTypes(ours.begin(), ours.end());
    for (const std::string& type : Words(types)) {
        if (!ourTypes.contains(type)) {
            return false;
        }
    }
    for (const std::string& scope : Words(scopes)) {
        bool found = false;
        for (const std::string& our : Words(r.scopes.c_str())) {
            found = found || our == scope ||
                    (our.starts_with(scope) && (scope.ends_with('/') || our[scope.size()] == '/'));
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

std::string PeerAddress(const soap* s, int* port)
{
    char host[INET_ADDRSTRLEN] = "?";
    const auto* peer = reinterpret_cast<const sockaddr_in*>(&s->peer);
    *port = 0;
    if (peer->sin_family == AF_INET) {
        inet_ntop(AF_INET, &peer->sin_addr, host, sizeof host);
        *port = ntohs(peer->sin_port);
    }
    return host;
}

bool ParseArgs(int argc, char** argv, Settings* settings)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        std::string* field = key == "--address"    ? &settings->address
                             : key == "--endpoint" ? &settings->endpoint
                             : key == "--name"     ? &settings->name
                             : key == "--hardware" ? &settings->hardware
                             : key == "--xaddr"    ? &settings->xaddr
                             : key == "--types"    ? &settings->types
                                                   : nullptr;
        if (!field) {
            return false;
        }
        *field = argv[i + 1];
    }
    in_addr parsed{};
    return argc % 2 == 1 && inet_pton(AF_INET, settings->address.c_str(), &parsed) == 1 &&
           (settings->types == "both" || settings->types == "nvt" || settings->types == "device");
}

} // namespace

soap_wsdd_mode wsdd_event_Probe(soap* s, const char* messageId, const char*, const char* types,
                                const char* scopes, const char*, wsdd__ProbeMatchesType*)
{
    auto* r = static_cast<Responder*>(s->user);
    int port = 0;
    const std::string peer = PeerAddress(s, &port);
    const bool match = Matches(*r, types, scopes);
    std::fprintf(stderr, "probe from %s:%d types \"%s\" id %s: %s\n", peer.c_str(), port,
                 types ? types : "", messageId ? messageId : "-", match ? "match" : "no match");
    if (!match || !messageId || port == 0) {
        return SOAP_WSDD_ADHOC;
    }
    // Ad hoc mode: the answer goes unicast to where the Probe came from, on a context of its
    // own, and the listener sends nothing back by itself.
    wsdd__ProbeMatchesType matches;
    soap_wsdd_init_ProbeMatches(r->sender, &matches);
    soap_wsdd_add_ProbeMatch(r->sender, &matches, r->settings.endpoint.c_str(), r->types.c_str(),
                             r->scopes.c_str(), nullptr, r->settings.xaddr.c_str(), 1);
    const std::string to = "soap.udp://" + peer + ":" + std::to_string(port);
    if (soap_wsdd_ProbeMatches(r->sender, to.c_str(), soap_wsa_rand_uuid(r->sender), messageId,
                               nullptr, &matches) != SOAP_OK) {
        soap_print_fault(r->sender, stderr);
    }
    soap_destroy(r->sender);
    soap_end(r->sender);
    return SOAP_WSDD_ADHOC;
}

// A target service has nothing to do with what other services announce or answer.
void wsdd_event_Hello(soap*, unsigned int, const char*, unsigned int, const char*, const char*,
                      const char*, const char*, const char*, const char*, const char*, unsigned int)
{}
void wsdd_event_Bye(soap*, unsigned int, const char*, unsigned int, const char*, const char*,
                    const char*, const char*, const char*, const char*, const char*, unsigned int*)
{}
void wsdd_event_ProbeMatches(soap*, unsigned int, const char*, unsigned int, const char*,
                             const char*, wsdd__ProbeMatchesType*)
{}
soap_wsdd_mode wsdd_event_Resolve(soap*, const char*, const char*, const char*,
                                  wsdd__ResolveMatchType*)
{
    return SOAP_WSDD_ADHOC;
}
void wsdd_event_ResolveMatches(soap*, unsigned int, const char*, unsigned int, const char*,
                               const char*, wsdd__ResolveMatchType*)
{}

int main(int argc, char** argv)
{
    Responder r;
    if (!ParseArgs(argc, argv, &r.settings)) {
        std::fprintf(stderr,
                     "usage: wsdd-gsoap-responder --address ADDR [--endpoint URN] [--name NAME]"
                     " [--hardware HW] [--xaddr URL] [--types nvt|device|both]\n");
        return 2;
    }
    const Settings& settings = r.settings;
    if (r.settings.xaddr.empty()) {
        r.settings.xaddr = "http://" + settings.address + "/onvif/device_service";
    }
    r.types = settings.types == "nvt"      ? "dn:NetworkVideoTransmitter"
              : settings.types == "device" ? "tds:Device"
                                           : "dn:NetworkVideoTransmitter tds:Device";
    r.scopes = "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming"
               " onvif://www.onvif.org/name/" +
               ScopeEscape(settings.name) + " onvif://www.onvif.org/hardware/" +
               ScopeEscape(settings.hardware);

    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    soap* listener = soap_new1(SOAP_IO_UDP);
    r.sender = soap_new1(SOAP_IO_UDP);
    if (!listener || !r.sender || soap_register_plugin(listener, soap_wsa) != SOAP_OK ||
        soap_register_plugin(r.sender, soap_wsa) != SOAP_OK) {
        std::fprintf(stderr, "wsdd-gsoap: cannot set up gSOAP\n");
        return 1;
    }
    listener->user = &r;
    listener->bind_flags = SO_REUSEADDR;

    if (!soap_valid_socket(soap_bind(listener, nullptr, kDiscoveryPort, 100))) {
        soap_print_fault(listener, stderr);
        return 1;
    }
    ip_mreq group{};
    group.imr_multiaddr.s_addr = inet_addr(kDiscoveryGroup);
    group.imr_interface.s_addr = inet_addr(settings.address.c_str());
    if (setsockopt(listener->master, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        std::perror("wsdd-gsoap: joining 239.255.255.250");
        return 1;
    }
    std::printf("wsdd-gsoap ready\n");
    std::fflush(stdout);

    while (!g_stop) {
        // Half a second at a time, so that a signal ends the loop soon. A malformed datagram
        // ends one round with a fault (sent nowhere useful); the next round goes on.
        if (soap_wsdd_listen(listener, -500000) != SOAP_OK) {
            soap_print_fault(listener, stderr);
        }
    }
    soap_destroy(listener);
    soap_end(listener);
    soap_free(listener);
    soap_free(r.sender);
    return 0;
}
