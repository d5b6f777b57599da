#include "EngineState.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "AtomicFile.hpp"
#include "NetSnmp.hpp"
#include "Paths.hpp"

namespace {

using engineidentity::Stored;

constexpr const char* kMachineId = "/etc/machine-id";
// Kept apart from every other use of the machine ID, which is not to be shown as it is.
constexpr const char* kTagContext = "rfagentd engine identity\n";
constexpr std::size_t kTagOctets = 16;

Stored readStored(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        const bool missing = errno == ENOENT;
        return {missing ? Stored::Status::Missing : Stored::Status::Unreadable, {}};
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {Stored::Status::Unreadable, {}};
    return {Stored::Status::Read, text.str()};
}

// This machine's tag: a digest of its machine ID, so state copied in from another unit is told
// apart without the ID itself reaching the file. "none" where the machine has no ID.
std::string unitTag() {
    std::ifstream in(paths::resolvePath(kMachineId));
    std::string machineId;
    if (!(in >> machineId)) return "none";
    const std::string input = kTagContext + machineId;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        return "none";
    }
    return engineidentity::hex({digest.begin(), digest.begin() + kTagOctets});
}

std::vector<uint8_t> randomOctets(std::size_t count) {
    std::vector<uint8_t> octets(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(octets.data() + filled, count - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
    return octets;
}

}  // namespace

EngineState EngineState::load(const std::string& path) {
    removeStaleTemporaries(path);
    EngineState state{path, unitTag(), {}};
    state.identity = engineidentity::next(readStored(path), state.unit, randomOctets);
    if (!state.identity.renewal.empty()) {
        snmp_log(LOG_WARNING, "main: new engine ID %s, boots start at 1 (%s)\n",
                 engineidentity::hex(state.identity.engineId).c_str(),
                 state.identity.renewal.c_str());
    }
    return state;
}

bool EngineState::save() const {
    try {
        writeFileAtomically(path, engineidentity::text(identity, unit));
        return true;
    } catch (const std::system_error& e) {
        snmp_log(LOG_ERR, "main: Error saving snmpEngineBoots counter: %s\n", e.what());
        return false;
    }
}
