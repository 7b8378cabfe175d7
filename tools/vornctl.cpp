// vornctl: reads and writes drive objects, scans and resets the bus, shows drive status, decodes
// live traffic and candump logs, and runs simulated drives.
// Exit status: 0 success, 1 a failed operation, 2 a usage error; every error is one line on
// stderr.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canopen/network.h"
#include "dictionary/cia301.h"
#include "dictionary/data_files.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/nearest_names.h"
#include "sim/drive_host.h"
#include "tools/bus_argument.h"
#include "tools/eds_verbs.h"
#include "tools/plot_data.h"
#include "tools/plot_render.h"
#include "tools/session_verbs.h"
#include "tools/status_verb.h"
#include "tools/stop_signals.h"
#include "tools/traffic_verbs.h"
#include "tools/verbs.h"

namespace {

// Success returns 0 directly; apart from what app.exit returns for help and version, these are the
// only other statuses main gives.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

/// A mistake on the command line found after parsing.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Newlines become spaces and trailing spaces go, so an exception text like "bad value\n" prints as
// "bad value" and every error stays one line on stderr.
std::string oneLine(std::string text) {
  std::ranges::replace(text, '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Returns `status` so a caller can write `return fail(...)` in one step.
int fail(int status, const std::string& message) {
  std::cerr << "vornctl: " << oneLine(message) << std::endl;
  return status;
}

// One flat set of fields bound by CLI11 to the options of every verb; a verb that does not run
// leaves its fields at these defaults. node is shared by read, write, dump and status, and quiet
// by write and simulate.
struct Options {
  std::string bus;
  std::string eds;            ///< empty: vorn4.eds, searched for (edsFile)
  // The global --simulate list puts drives beside another verb; simulateNodes holds the simulate
  // verb's own NODE arguments.
  std::vector<int> simulate;  ///< from "5,9,12"
  std::uint32_t bitrate = 1'000'000;
  // Zero keeps the master's time-out; only a positive value is passed to setSdoTimeout.
  int timeoutMs = 0;

  int node = 0;
  std::string object;
  std::string value;
  int settleMs = 200;
  std::string nmtCommand;
  std::string nmtTarget;

  std::vector<int> simulateNodes;
  int answerDelayMs = 0;
  int probeDelayMs = 0;
  std::vector<std::string> aborts;
  std::string bit12;
  // Unset means the simulated drives never lose power after a count of transfers.
  std::optional<int> powerLossAfter;
  bool noAnswers = false;
  int ackDelayMs = 0;
  int ackClearDelayMs = 0;
  int homingTimeMs = 1500;
  bool quiet = false;

  std::string logFile;
  std::string replayFile;
  std::vector<int> showNodes;
  std::vector<std::string> filters;
  bool watch = false;

  std::string plotLog;
  std::vector<int> plotNodes;
  std::optional<double> gear;
  std::optional<double> from;
  std::optional<double> to;
  std::string plotFile;
  bool plotLast = false;
  std::optional<int> plotSession;
};

constexpr const char* kEdsName = "vorn4.eds";

/// The EDS named with --eds, or vorn4.eds where the tools are installed.
std::filesystem::path edsFile(const Options& o) {
  // A named --eds is returned as given, without checking that it exists; the search applies only
  // when it is empty.
  if (!o.eds.empty()) return o.eds;
  if (auto found = dictionary::findDataFile(kEdsName)) return *found;
  throw dictionary::DictionaryError(std::string("cannot find the EDS file '") + kEdsName +
                                    "': looked in " + dictionary::dataDirectoriesText() +
                                    "; name it with --eds FILE");
}

/// For the verbs that only take names from the EDS: none when it is not named and not found.
std::optional<dictionary::ObjectDictionary> optionalDictionary(const Options& o) {
  // Falls back to addresses only when --eds is empty and the search finds nothing; a named --eds
  // always goes on to fromEdsFile.
  if (o.eds.empty() && !dictionary::findDataFile(kEdsName)) {
    std::cerr << "vornctl: no " << kEdsName << " found (looked in "
              << dictionary::dataDirectoriesText() << "); objects show by address" << std::endl;
    return std::nullopt;
  }
  return dictionary::ObjectDictionary::fromEdsFile(edsFile(o), 1);
}

/// CLI11 says "A subcommand is required" or "arguments were not expected" for a mistyped verb;
/// a technician needs the verb named, and the one they probably meant.
std::optional<std::string> unknownVerb(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> verbs;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    verbs.push_back(sub->get_name());
  // Finds the first argument that is not an option and checks it against the verb names; reaching
  // "--" ends the check without a verdict.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return std::nullopt;
    if (arg.starts_with("-")) {
      const CLI::Option* option = app.get_option_no_throw(arg.substr(0, arg.find('=')));
      // An option taking a value written as a separate argument also consumes the next one: in
      // "--bus socketcan:can0 raed 5" the bus text is skipped and "raed" is judged. Flags take no
      // value, and an option this app does not know skips only itself.
      if (option && option->get_type_size() > 0 && arg.find('=') == std::string::npos) ++i;
      continue;
    }
    if (std::ranges::find(verbs, arg) != verbs.end()) return std::nullopt;
    std::string message = "unknown command '" + arg + "'";
    // A close name gets a suggestion; with none close enough, the message lists every verb
    // instead.
    const std::string hint = dictionary::didYouMean(dictionary::nearestNames(arg, verbs));
    if (!hint.empty()) return message + "; " + hint;
    std::string list;
    for (const std::string& verb : verbs) list += (list.empty() ? "" : ", ") + verb;
    return message + "; the commands are " + list;
  }
  return std::nullopt;
}

std::chrono::milliseconds ms(int value) {
  return std::chrono::milliseconds(value);
}

canopen::NmtCommand nmtCommand(const std::string& word) {
  // Any other word gives PreOperational; the IsMember check on COMMAND only lets "preop" through
  // as the fourth word.
  if (word == "reset") return canopen::NmtCommand::ResetNode;
  if (word == "start") return canopen::NmtCommand::Start;
  if (word == "stop") return canopen::NmtCommand::Stop;
  return canopen::NmtCommand::PreOperational;
}

// The node-ID bounds come from the CiA 301 constants, and "NODE" names the range in CLI11's
// messages.
const CLI::Range kNodeId(dictionary::cia301::kMinNodeId, dictionary::cia301::kMaxNodeId, "NODE");

sim::FaultSettings faultSettings(const Options& o) {
  sim::FaultSettings f;
  f.powerLost = o.noAnswers;
  f.answerDelay = ms(o.answerDelayMs);
  f.probeAnswerDelay = ms(o.probeDelayMs);
  for (const std::string& spec : o.aborts) {
    // The last '=' splits the spec; a missing '=' or one at position 0, meaning an empty object
    // name, is rejected.
    const auto eq = spec.rfind('=');
    std::uint32_t code = 0;
    try {
      std::size_t used = 0;
      if (eq == std::string::npos || eq == 0) throw std::invalid_argument(spec);
      // Read as base 16, so a "0x" prefix is accepted; "RatedTorque=0x06090030" splits at 11 and
      // parses all ten remaining characters.
      code = static_cast<std::uint32_t>(std::stoul(spec.substr(eq + 1), &used, 16));
      // Trailing characters the parse did not consume, as in "0x0609zz", make the spec a usage
      // error.
      if (used != spec.size() - eq - 1) throw std::invalid_argument(spec);
    } catch (const std::exception&) {
      throw UsageError("--abort: '" + spec + "' is not OBJECT=CODE (e.g. RatedTorque=0x06090030)");
    }
    // A later --abort for the same object replaces the earlier code.
    f.abortOn[spec.substr(0, eq)] = code;
  }
  // An empty --bit12 matches neither word and leaves the fault setting as it was.
  if (o.bit12 == "stuck-set") f.bit12 = sim::Bit12Fault::StuckSet;
  if (o.bit12 == "never-set") f.bit12 = sim::Bit12Fault::NeverSet;
  f.powerLossAfterTransfers = o.powerLossAfter;
  return f;
}

/// Simulated drives of --simulate live inside this process, on a bus no other program sees, and
/// the monitor listens through a connection of its own: it would show an empty bus.
std::string monitorBesideSimulation(const std::vector<int>& nodes) {
  std::string list;
  // Node IDs are joined with spaces because the suggested simulate verb takes them as separate
  // arguments.
  for (const int node : nodes) list += (list.empty() ? "" : " ") + std::to_string(node);
  return "monitor does not take --simulate: simulated drives run inside this vornctl and are on "
         "no bus it could watch; run them on a bus with 'vornctl --bus socketcan:vcan0 simulate " +
         list +
         "' and watch that bus from another terminal with 'vornctl --bus socketcan:vcan0 "
         "monitor'";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "Reads and writes CiA 402 drive objects over CANopen, scans and resets the bus, "
      "and runs simulated drives.",
      "vornctl"};
  app.set_version_flag("--version", std::string("vornctl ") + VORNFADER_VERSION);
  // Exactly one verb per run; the dispatch below relies on this, running only the block of the
  // verb that was given.
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the verb
  app.add_option("--bus", o.bus,
                 "socketcan:IFACE, pcan:CHANNEL or virtual[:NAME] (default: " +
                     vornctl::defaultBus().text() + "; with --simulate: the in-process bus)");
  app.add_option("--eds", o.eds,
                 "EDS file of the drives (default: vorn4.eds in the working directory, beside "
                 "vornctl, in ../share/vornfader or in /usr/share/vornfader)");
  app.add_option("--simulate", o.simulate,
                 "Put simulated drives with these node IDs on the bus first, e.g. 5,9,12")
      ->delimiter(',')
      ->check(kNodeId);
  app.add_option("--bitrate", o.bitrate, "Bit rate in bit/s")->capture_default_str();
  // PositiveNumber rejects 0 here, keeping 0 free to mean the master's own time-out.
  app.add_option("--timeout", o.timeoutMs, "SDO response time-out in ms (default: the master's)")
      ->check(CLI::PositiveNumber);

  auto* scan = app.add_subcommand("scan", "Probe node IDs 1 to 127 and list the answering nodes");
  scan->add_option("--settle", o.settleMs, "Time to wait for answers, in ms")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);

  const std::string objectHelp = "EDS parameter name, or an address such as 0x6041:0";
  auto* read = app.add_subcommand("read", "Read one object and print its value");
  read->add_option("NODE", o.node, "Node ID")->required()->check(kNodeId);
  read->add_option("OBJECT", o.object, objectHelp)->required();

  auto* write = app.add_subcommand("write", "Write one object");
  write->add_option("NODE", o.node, "Node ID")->required()->check(kNodeId);
  write->add_option("OBJECT", o.object, objectHelp)->required();
  write->add_option("VALUE", o.value, "Value: decimal, 0x hex, or text for strings")->required();
  write->add_flag("--quiet", o.quiet, "Print nothing; by default the value read back is shown");

  auto* dump = app.add_subcommand("dump", "Read every readable object of the EDS");
  dump->add_option("NODE", o.node, "Node ID")->required()->check(kNodeId);

  auto* nmt = app.add_subcommand("nmt", "Send an NMT command");
  nmt->add_option("COMMAND", o.nmtCommand, "reset, start, stop or preop")
      ->required()
      ->check(CLI::IsMember({"reset", "start", "stop", "preop"}));
  nmt->add_option("NODE", o.nmtTarget, "Node ID, or all")
      ->required()
      ->check(CLI::IsMember({"all"}) | (CLI::TypeValidator<int>() & kNodeId));

  auto* simulate =
      app.add_subcommand("simulate", "Run simulated drives on the bus until interrupted");
  simulate->add_option("NODE", o.simulateNodes, "Node IDs")->required()->check(kNodeId);
  simulate->add_option("--answer-delay", o.answerDelayMs, "Delay of every SDO answer, in ms")
      ->check(CLI::NonNegativeNumber);
  simulate
      ->add_option("--probe-delay", o.probeDelayMs,
                   "Delay of the answer to the probe (0x1000:0), in ms")
      ->check(CLI::NonNegativeNumber);
  simulate->add_option("--abort", o.aborts,
                       "Abort every transfer of OBJECT with CODE (hex), e.g. "
                       "RatedTorque=0x06090030; repeatable");
  simulate->add_option("--bit12", o.bit12, "Statusword bit 12 stuck-set or never-set")
      ->check(CLI::IsMember({"stuck-set", "never-set"}));
  simulate
      ->add_option("--power-loss-after", o.powerLossAfter,
                   "Stop answering after this many transfers")
      ->check(CLI::NonNegativeNumber);
  simulate->add_flag("--no-answers", o.noAnswers, "Answer nothing, as without power");
  simulate->add_option("--ack-delay", o.ackDelayMs, "Set-point acknowledge delay, in ms")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  simulate
      ->add_option("--ack-clear-delay", o.ackClearDelayMs,
                   "Delay of the acknowledge clearing after bit 4 falls, in ms")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  simulate->add_option("--homing-time", o.homingTimeMs, "Duration of a homing, in ms")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  simulate->add_flag("--quiet", o.quiet, "Do not log the transfers");

  auto* status = app.add_subcommand(
      "status",
      "Show a CiA 402 drive's state, mode, position and errors in words. It only reads, but "
      "beside a running panel it shares the drive's one SDO channel: the two can disturb each "
      "other's transfers");
  status->add_option("NODE", o.node, "Node ID")->required()->check(CLI::Range(1, 127));
  status->add_flag("--watch", o.watch, "Refresh every 0.5 s until interrupted");

  // Monitor and replay both fill the same fields; only one of them runs, so they never mix.
  const auto addSelection = [&o](CLI::App* verb) {
    verb->add_option("--node", o.showNodes, "Show only this node's frames; repeatable")
        ->check(CLI::Range(1, 127));
    verb->add_option("--filter", o.filters,
                     "Show only frames passing a candump filter ID:MASK or ID~MASK (hex), e.g. "
                     "580:780; repeatable, or a comma list")
        ->delimiter(',');
  };
  auto* monitorVerb = app.add_subcommand(
      "monitor",
      "Decode live traffic, one line per frame, until interrupted: NMT, heartbeat, EMCY and SDO "
      "by EDS name, other frames raw");
  monitorVerb->add_option("--log", o.logFile,
                          "Also write every frame received to FILE in candump's -L format");
  addSelection(monitorVerb);
  auto* replayVerb = app.add_subcommand(
      "replay", "Decode a candump log (-L or -l format, or candump's console output)");
  replayVerb->add_option("FILE", o.replayFile, "The log; - for standard input")->required();
  addSelection(replayVerb);

  auto* plotVerb = app.add_subcommand(
      "plot",
      "Draw each drive's commanded target (TargetPosition writes) against its actual position "
      "(PositionFeedback reads and the PDOs that carry it) over time from a candump log, with "
      "CiA 402 state changes, faults, EMCY, NMT, boot-up and homing marked and each stretch "
      "the drive left unanswered shaded; one panel per drive (Linux and macOS)");
  auto* plotLogOption =
      plotVerb->add_option("LOG", o.plotLog,
                           "The log (-L or -l format, or candump's console output "
                           "with time stamps); - for standard input");
  auto* plotLastOption =
      plotVerb->add_flag("--last", o.plotLast, "Draw the panel's newest recorded session");
  auto* plotSessionOption =
      plotVerb
          ->add_option("--session", o.plotSession,
                       "Draw the panel's recorded session N (1: the newest; see vornctl sessions)")
          ->check(CLI::PositiveNumber);
  // LOG, --last and --session are mutually exclusive, but none is required by CLI11; "none given"
  // is caught after parsing.
  plotLogOption->excludes(plotLastOption)->excludes(plotSessionOption);
  plotLastOption->excludes(plotSessionOption);
  plotVerb->add_option("-o,--output", o.plotFile, "The picture to write: FILE.svg or FILE.png")
      ->required();
  plotVerb->add_option("--node", o.plotNodes, "Draw only this drive; repeatable")->check(kNodeId);
  plotVerb
      ->add_option("--gear", o.gear,
                   "Gear ratio (motor turns per output turn): positions in degrees of the output "
                   "shaft at 4096 counts per motor turn; without it, in counts")
      ->check(CLI::PositiveNumber);
  plotVerb->add_option("--from", o.from, "Start, in seconds after the log's first frame")
      ->check(CLI::NonNegativeNumber);
  plotVerb->add_option("--to", o.to, "End, in seconds after the log's first frame")
      ->check(CLI::NonNegativeNumber);

  auto* sessionsVerb = app.add_subcommand(
      "sessions",
      "List the sessions the panel recorded (start, length, drives, how each ended), newest "
      "first; from VORNFADER_SESSIONS, else the user's state folder");

  // Built after every other verb and before unknownVerb and parse, so whatever it adds to `app` is
  // seen by both.
  const vornctl::EdsVerbs eds(app);

  // Runs before parse so a mistyped verb is named, with a suggestion, in place of CLI11's generic
  // message.
  if (const auto unknown = unknownVerb(app, argc, argv)) return fail(kExitUsage, *unknown);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version are raised as exceptions; app.exit prints them and returns their status.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Any other parse error is a usage error, exit status 2, reported as a single line.
    return fail(kExitUsage, e.what());
  }

  // A status comes back only when one of the EDS verbs ran; otherwise dispatch continues below.
  if (const auto status = eds.run(std::cout, std::cerr)) return *status;
  try {
    vornctl::BusArgument bus;
    try {
      // --bus wins; without it, --simulate selects the in-process bus so the network and the
      // simulated drives share one bus.
      bus = o.bus.empty() ? (o.simulate.empty() ? vornctl::defaultBus() : vornctl::inProcessBus())
                          : vornctl::parseBusArgument(o.bus);
    } catch (const std::invalid_argument& e) {
      // Malformed bus text is the user's mistake, so it exits with status 2, not 1.
      throw UsageError(e.what());
    }

    vornctl::TrafficSettings traffic;
    // Only monitor and replay fill `filters`; for every other verb the loop does nothing.
    for (const std::string& filter : o.filters) {
      try {
        traffic.selection.filters.push_back(trace::parseIdFilter(filter));
      } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--filter: ") + e.what());
      }
    }
    traffic.selection.nodes = o.showNodes;
    // Replay needs neither a bus nor a network, so it returns before any connection is made.
    if (*replayVerb) {
      const auto dictionary = optionalDictionary(o);
      // The pointer refers to the local optional, which stays alive until the return below, so it
      // is valid throughout replay.
      traffic.dictionary = dictionary ? &*dictionary : nullptr;
      std::ifstream file;
      if (o.replayFile != "-") {
        file.open(o.replayFile);
        if (!file)
          throw vornctl::OperationFailed("cannot read the log '" + o.replayFile +
                                         "': " + std::strerror(errno));
      }
      // The returned count of skipped lines is not used: a log with some bad lines still exits 0,
      // and only a log with no frame at all fails.
      vornctl::replay(o.replayFile == "-" ? std::cin : file, o.replayFile, traffic, std::cout,
                      std::cerr);
      return 0;
    }
    if (*sessionsVerb) {
      vornctl::listSessions(vornctl::sessionsDirectory(), std::cout);
      return 0;
    }
    if (*plotVerb) {
      // --last is session 1, the newest, through value_or(1).
      if (o.plotLast || o.plotSession)
        o.plotLog =
            vornctl::sessionFile(vornctl::sessionsDirectory(), o.plotSession.value_or(1)).string();
      // Empty only when neither LOG nor --last nor --session was given.
      if (o.plotLog.empty()) throw UsageError("plot: name a LOG, or --last or --session N");
      try {
        // The output name is checked before the log is read, so a bad picture name fails at once.
        vornctl::requirePlotFile(o.plotFile);
      } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
      }
      // --to at or before --from is rejected; either one given alone is accepted.
      if (o.from && o.to && *o.to <= *o.from) throw UsageError("--to must lie after --from");
      const auto dictionary = optionalDictionary(o);
      vornctl::PlotSettings settings;
      settings.dictionary = dictionary ? &*dictionary : nullptr;
      settings.nodes = o.plotNodes;
      settings.gear = o.gear;
      settings.from = o.from;
      settings.to = o.to;
      std::ifstream file;
      if (o.plotLog != "-") {
        file.open(o.plotLog);
        if (!file)
          throw vornctl::OperationFailed("cannot read the log '" + o.plotLog +
                                         "': " + std::strerror(errno));
      }
      const vornctl::PlotData data =
          vornctl::plotData(o.plotLog == "-" ? std::cin : file, o.plotLog, settings);
      const std::string title =
          (o.plotLog == "-" ? std::string("standard input")
                            : std::filesystem::path(o.plotLog).filename().string()) +
          ", time after its first frame " + can::toString(data.origin);
      vornctl::renderPlot(data, title, o.plotFile);
      return 0;
    }
    if (*monitorVerb) {
      if (!o.simulate.empty()) throw UsageError(monitorBesideSimulation(o.simulate));
      const auto dictionary = optionalDictionary(o);
      vornctl::MonitorSettings settings;
      // Copies only the TrafficSettings part, bringing the --node and --filter selection; the
      // dictionary is set just after because `traffic` carries none.
      static_cast<vornctl::TrafficSettings&>(settings) = traffic;
      settings.dictionary = dictionary ? &*dictionary : nullptr;
      settings.logFile = o.logFile;
      vornctl::blockStopSignals();  // before the bus starts any thread of its own
      // The bus belongs to this scope and is released when monitor returns or throws.
      const std::unique_ptr<can::Bus> monitored = can::openBus(bus.type, bus.channel, o.bitrate);
      vornctl::monitor(*monitored, bus.channel, settings, std::cout, std::cerr);
      return 0;
    }

    // The simulate verb runs on `bus` as chosen above, so adding the global --simulate also moves
    // it onto the in-process bus.
    if (*simulate) {
      vornctl::SimulationSettings settings;
      settings.nodes = o.simulateNodes;
      settings.eds = edsFile(o);
      settings.faults = faultSettings(o);
      settings.timing.setPointAckDelay = ms(o.ackDelayMs);
      settings.timing.setPointAckClearDelay = ms(o.ackClearDelayMs);
      settings.timing.homingTime = ms(o.homingTimeMs);
      settings.quiet = o.quiet;
      vornctl::simulate(bus, o.bitrate, settings, std::cout);
      return 0;
    }
    // stoi cannot fail here because parsing already validated the text; 0 stands for "all" (the
    // CANopen broadcast node) and is also the value when nmt did not run.
    const int nmtNode = !*nmt || o.nmtTarget == "all" ? 0 : std::stoi(o.nmtTarget);

    // The drives join the bus through a connection of their own, as real ones would.
    std::optional<sim::DriveHost> drives;
    if (!o.simulate.empty()) {
      drives.emplace(can::openBus(bus.type, bus.channel, o.bitrate));
      // edsFile runs once per drive and repeats the search each time when --eds is empty.
      for (const int node : o.simulate) drives->addDrive(node, edsFile(o));
    }
    if (*status && o.watch) vornctl::blockStopSignals();  // before the receive thread starts
    canopen::Network network;
    network.connect(bus.type, bus.channel, o.bitrate);
    // Only a positive --timeout overrides the master's default.
    if (o.timeoutMs > 0) network.setSdoTimeout(ms(o.timeoutMs));

    if (*scan) vornctl::scan(network, ms(o.settleMs), std::cout);
    if (*read) vornctl::read(network, edsFile(o), o.node, o.object, std::cout);
    if (*write) {
      const std::string written = vornctl::write(network, edsFile(o), o.node, o.object, o.value);
      // --quiet suppresses only the confirmation; the write and its read-back still take place.
      if (!o.quiet) std::cout << written << '\n';
    }
    if (*dump) vornctl::dump(network, edsFile(o), o.node, std::cout);
    if (*status) {
      const auto dictionary = optionalDictionary(o);
      // Without a dictionary the status shows objects by address.
      const dictionary::ObjectDictionary* names = dictionary ? &*dictionary : nullptr;
      if (o.watch)
        vornctl::watchStatus(network, names, o.node, ms(500), std::cout,
                             vornctl::stdoutIsTerminal());
      else
        vornctl::status(network, names, o.node, std::cout);
    }
    if (*nmt) network.sendNmt(nmtCommand(o.nmtCommand), nmtNode);
    network.close();
    return 0;
  } catch (const UsageError& e) {
    return fail(kExitUsage, e.what());
  } catch (const std::exception& e) {
    // Every other failure, from the bus, the EDS or an operation, exits with status 1.
    return fail(kExitFailed, e.what());
  }
}
