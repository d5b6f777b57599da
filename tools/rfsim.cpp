// rfsim: the simulated sensor head. Lays out a device tree under a sysroot (IIO channel files,
// calibration, factory and user settings, network units, LED files, the input device as a FIFO)
// and then plays a transmitter: keyed and unkeyed periods written as raw ADC counts, PTT changes
// and reset-button presses written as native input event records.
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/log/core.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "AtomicFile.hpp"
#include "BoardInput.hpp"
#include "CalDataSingleChannel.hpp"
#include "Paths.hpp"
#include "ReadADC.hpp"
#include "Settings.hpp"
#include "eventCallbackBase.hpp"

namespace {

// Printed on --help, and after every usage error under the stated problem.
constexpr const char* kUsage = R"(usage: rfsim --sysroot DIR [options]

Lays out a simulated device under DIR and plays a transmitter until stopped (Ctrl-C, SIGTERM)
or until --duration has passed. Run rfprobed with RFPROBE_SYSROOT=DIR to measure it.

  --forward W        forward power while keyed, in watts            (default 50)
  --vswr X           VSWR while keyed, 1.0 or more                  (default 1.5)
  --temperature C    head temperature, degrees Celsius, 0 to 70     (default 25)
  --keyed S          seconds keyed per period; 0 keeps it unkeyed    (default 5)
  --unkeyed S        seconds unkeyed per period; 0 keeps it keyed    (default 5)
  --press KIND@S     press the reset button S seconds after start; KIND is short (1 s)
                     or long (7 s); may be given more than once
  --duration S       stop after S seconds                           (default: run until stopped)
  --setup-only       lay out the device tree and exit

Keying writes the PTT line (input code 0x106): 1 while keyed, 0 while unkeyed; as the 32-bit
board's 16-byte records when RFPROBE_INPUT_32BIT is set (for the board's programs under qemu). Unkeyed, the
detectors read their zero offsets (no power). Counts are the inverse of the sensor's conversion
with the calibration gains, the zero offsets of the settings file and the temperature factor.
Its factory and user settings send notifications to 127.0.0.1 (UDP port 162), never beyond this
machine. Existing calibration and settings files under DIR are kept.
)";

struct Options {
    std::string sysroot;
    double forward = 50.0;
    double vswr = 1.5;
    double temperature = 25.0;
    double keyed = 5.0;
    double unkeyed = 5.0;
    // Each entry holds whether the press is long and when it starts, in seconds after play begins.
    std::vector<std::pair<bool, double>> presses;  // (long, at seconds)
    std::optional<double> duration;
    bool setupOnly = false;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "rfsim: " << problem << "\n\n" << kUsage;
    std::exit(2);
}

// Every option except --help and --setup-only takes the following argument as its value. An option
// at the end with no value is reported as missing. Non-numeric values end in usage() with exit
// status 2.
Options parse(int argc, char* argv[]) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (arg == "--setup-only") {
            o.setupOnly = true;
            continue;
        }
        if (i + 1 >= argc) usage("missing value for " + arg);
        const std::string value = argv[++i];
        try {
            if (arg == "--sysroot")
                o.sysroot = value;
            else if (arg == "--forward")
                o.forward = std::stod(value);
            else if (arg == "--vswr")
                o.vswr = std::stod(value);
            else if (arg == "--temperature")
                o.temperature = std::stod(value);
            else if (arg == "--keyed")
                o.keyed = std::stod(value);
            else if (arg == "--unkeyed")
                o.unkeyed = std::stod(value);
            else if (arg == "--duration")
                o.duration = std::stod(value);
            else if (arg == "--press") {
                // Splits at the first '@': "long@12" gives a long press 12 s after start. Without
                // an '@', `kind` is the whole value and the npos test rejects it.
                const auto at = value.find('@');
                const std::string kind = value.substr(0, at);
                if (at == std::string::npos || (kind != "short" && kind != "long"))
                    usage("bad --press " + value);
                o.presses.emplace_back(kind == "long", std::stod(value.substr(at + 1)));
            } else
                usage("unknown option " + arg);
        } catch (const std::invalid_argument&) {
            usage("bad number for " + arg + ": " + value);
        }
    }
    if (o.sysroot.empty()) usage("--sysroot is required");
    if (o.vswr < 1.0 || o.forward < 0.0) usage("forward power must be >= 0 and VSWR >= 1");
    return o;
}

constexpr const char* kSimulatedManager = "127.0.0.1";

// Plain string concatenation with no separator added.
std::string under(const Options& o, const char* path) { return o.sysroot + path; }

// Parent directories are always created. An existing file is never overwritten, so calibration or
// settings that the program under test changed survive a rerun.
void writeIfAbsent(const std::string& path, const std::string& content) {
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    if (!boost::filesystem::exists(path)) writeFileAtomically(path, content);
}

void layOut(const Options& o) {
    writeIfAbsent(
        under(o, paths::kCalibration),
        R"({"Cal_Date":"2026-12-01T09:00:00","ForwardGain":0.05,"ForwardWiperPosition":0,)"
        R"("Model":"7120E","ReflectedGain":0.05,"ReverseWiperPosition":0,"Serial":"SIM0001"})");
    // The simulated device notifies a manager on this machine: nothing it runs may send a
    // datagram beyond it (the product's factory manager is on the field network).
    pwrline::Settings settings;
    // Only the manager address differs from the default record. The same JSON seeds both the
    // factory copy and the user settings.
    settings.SNMPManagerAddress = {kSimulatedManager};
    const std::string factory = nlohmann::json(settings).dump();
    writeIfAbsent(under(o, paths::kFactorySettings), factory);
    writeIfAbsent(under(o, paths::kSettings), factory);
    // The default unit uses DHCP and the current unit a static address, so the two files differ
    // from the start.
    writeIfAbsent(under(o, paths::kNetworkUnitDefault),
                  "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n");
    writeIfAbsent(under(o, paths::kNetworkUnit),
                  "[Match]\nName=eth0\n\n[Network]\nAddress=192.168.0.20/24\n");
    // Only the ADC directory is made here; the count files appear on the first Head::write.
    boost::filesystem::create_directories(
        boost::filesystem::path(under(o, paths::kAdcForward)).parent_path());
    writeIfAbsent(under(o, paths::kLedRedBrightness), "0");
    writeIfAbsent(under(o, paths::kLedBlueTrigger), "heartbeat");
    boost::filesystem::create_directories(
        boost::filesystem::path(under(o, paths::kLogFile)).parent_path());
    const std::string fifo = under(o, paths::kInputDevice);
    boost::filesystem::create_directories(boost::filesystem::path(fifo).parent_path());
    // Any existing path is kept, whether or not it is a FIFO. A new FIFO gets mode 0600.
    if (!boost::filesystem::exists(fifo) && ::mkfifo(fifo.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot create the input FIFO " + fifo);
    }
}

// The conversion run backwards: counts that make the sensor read the given values.
class Head {
  public:
    // Reads the calibration file that layOut wrote or kept, so layOut must run first. The options
    // are held by reference and must outlive the Head.
    explicit Head(const Options& o) : o_(o) {
        JsonFileReader source(under(o, paths::kCalibration));
        const CalDataSingleChannel cal(source);
        forwardGain_ = cal.forwardGain();
        reflectedGain_ = cal.reflectedGain();
    }
    // Temperature count = (C × 6.25 + 424) / 0.5, rounded: 25 °C gives 1160.5, which rounds to
    // 1161. Reflected power is forward × ρ². At VSWR 1.5, ρ = 0.5 / 2.5 = 0.2, so 50 W forward
    // gives 2 W reflected. Each power's count is added to its zero offset.
    void write(double forward, double vswr) {
        const auto offsets = zeroOffsets();
        const int32_t temperatureCount =
            static_cast<int32_t>(std::lround((o_.temperature * 6.25 + 424.0) / 0.5));
        const double factor = factorAt(temperatureCount);
        const double rho = (vswr - 1.0) / (vswr + 1.0);
        writeCount(paths::kAdcTemperature, temperatureCount);
        writeCount(paths::kAdcForward, offsets.first + count(forward, forwardGain_, factor));
        writeCount(paths::kAdcReflected,
                   offsets.second + count(forward * rho * rho, reflectedGain_, factor));
    }

  private:
    struct TemperatureOnly : ADCInterface {
        int32_t count;
        int32_t readTemperature() override { return count; }
        int32_t readForward() override { return 0; }
        int32_t readReflected() override { return 0; }
    };
    static double factorAt(int32_t temperatureCount) {
        TemperatureOnly adc;
        adc.count = temperatureCount;
        return ReadADC(&adc).GetTemperatureFactor();
    }
    // watts / (gain × factor), rounded. With gain 0.05 and factor 1, 50 W gives 1000 counts. A
    // gain of zero or less gives 0 rather than dividing by it.
    static int32_t count(double watts, double gain, double factor) {
        return gain > 0.0 ? static_cast<int32_t>(std::lround(watts / (gain * factor))) : 0;
    }
    // Re-read on every write so that a zeroing stored by the sensor takes effect. A missing or
    // unparsable file gives 0 and 0, and a missing key gives 0.
    std::pair<int32_t, int32_t> zeroOffsets() const {
        try {
            std::ifstream in(under(o_, paths::kSettings));
            const auto json = nlohmann::json::parse(in);
            return {json.value("ForwardOffset", 0), json.value("ReflectedOffset", 0)};
        } catch (const std::exception&) {
            return {0, 0};
        }
    }
    // Counts above 4095 are written as 4095. A file is rewritten only when its count changes. The
    // map's optional starts empty, so the first write to each path always happens.
    void writeCount(const char* path, int32_t count) {
        count = std::min(count, 4095);
        auto& last = written_[path];
        if (last != count) {
            writeFileAtomically(under(o_, path), std::to_string(count) + "\n");
            last = count;
        }
    }

    const Options& o_;
    std::map<std::string, std::optional<int32_t>> written_;
    double forwardGain_ = 0.0;
    double reflectedGain_ = 0.0;
};

class InputDevice {
  public:
    explicit InputDevice(const std::string& fifo)
        // Read-write keeps a writer on the FIFO from the start, so the sensor neither blocks
        // opening it nor sees end-of-file between events.
        : fd_(::open(fifo.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open the input FIFO " + fifo);
    }
    ~InputDevice() { ::close(fd_); }
    // A failed write is only reported on stderr, and playing continues.
    void key(uint16_t code, int32_t value) {
        if (!writeKeyEvent(fd_, code, value)) std::cerr << "rfsim: input event not written\n";
    }

  private:
    int fd_;
};

// Set by the SIGINT and SIGTERM handlers and checked once per step, so a stop takes effect within
// about 50 ms.
volatile sig_atomic_t stopRequested = 0;

void play(const Options& o) {
    Head head(o);
    InputDevice input(under(o, paths::kInputDevice));
    using Seconds = std::chrono::duration<double>;
    const auto start = std::chrono::steady_clock::now();
    // Starts empty so the first step always writes the PTT state, even when it is unkeyed.
    std::optional<bool> keyed;
    std::vector<std::pair<double, int>> buttonEvents;  // (at, value)
    // Each press becomes a down event at S and an up event 7 s (long) or 1 s (short) later. The
    // list is sorted by time, so overlapping presses interleave. Example: long@2 and short@3 give
    // (2,1), (3,1), (4,0), (9,0).
    for (const auto& [isLong, at] : o.presses) {
        buttonEvents.emplace_back(at, 1);
        buttonEvents.emplace_back(at + (isLong ? 7.0 : 1.0), 0);
    }
    std::sort(buttonEvents.begin(), buttonEvents.end());
    std::size_t nextButton = 0;
    while (!stopRequested) {
        const double t = Seconds(std::chrono::steady_clock::now() - start).count();
        if (o.duration && t >= *o.duration) break;
        const double period = o.keyed + o.unkeyed;
        // Always keyed when unkeyed ≤ 0, never keyed when keyed ≤ 0. Otherwise keyed for the first
        // `keyed` seconds of each period. Example with 5 and 5: at t = 17.3, fmod gives 7.3, so
        // the transmitter is unkeyed. When both are zero, the first test ends it before fmod runs.
        const bool nowKeyed = o.unkeyed <= 0.0 || (o.keyed > 0.0 && std::fmod(t, period) < o.keyed);
        // Counts are refreshed every step so a zeroing done meanwhile is honoured.
        head.write(nowKeyed ? o.forward : 0.0, o.vswr);
        if (keyed != nowKeyed) {
            input.key(inputcodes::kPtt, nowKeyed ? 1 : 0);
            keyed = nowKeyed;
        }
        // Sends every button event that is due by now, in time order. A step that ran late catches
        // up instead of skipping events.
        while (nextButton < buttonEvents.size() && buttonEvents[nextButton].first <= t) {
            input.key(inputcodes::kResetButton, buttonEvents[nextButton++].second);
        }
        // The 50 ms step sets how finely counts, PTT changes and presses follow their schedule.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // Invalid arguments exit here, before anything is laid out or any signal handler is installed.
    const Options options = parse(argc, argv);
    // The conversion code logs; the simulator has no log of its own.
    boost::log::core::get()->set_logging_enabled(false);
    ::signal(SIGINT, [](int) { stopRequested = 1; });
    ::signal(SIGTERM, [](int) { stopRequested = 1; });
    try {
        layOut(options);
        // With --setup-only the tree is laid out and main returns 0 without playing.
        if (!options.setupOnly) play(options);
    } catch (const std::exception& e) {
        // Errors from layOut, or from opening the calibration or the FIFO in play, end with status
        // 1.
        std::cerr << "rfsim: " << e.what() << "\n";
        return 1;
    }
}
