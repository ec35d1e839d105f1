// tarvo trace: one render request on the recording host, printed as JSON
// lines: the copy made, then every draw call in order.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/commands.h"
#include "cli/quoting.h"
#include "contract/setting_ranges.h"
#include "host/recording_target.h"
#include "platform/module_loader.h"

namespace {

// Values are held as text so that an empty string can mean not given, which differs from 0 for
// columns, rows and rate. The defaults here apply afresh to a line of --requests too.
struct TraceOptions {
  std::string width = "640", height = "480", part = "30", total = "60";
  std::string columns, rows, rate, flags = "0";
  std::string module;
  std::string settings;  // a settings file
  std::string requests;  // a file of requests, one a line
};


// The trace of one request, as printed.
std::string Trace(const TraceOptions& o, const Module& module) {
  const auto width = static_cast<int16_t>(ParseInteger(o.width, 1, 8191, "--width"));
  const auto height = static_cast<int16_t>(ParseInteger(o.height, 1, 8191, "--height"));
  EffectRequest request;
  // part and total are not checked against each other: zero, negative or part beyond total goes to
  // the module as given.
  request.part = static_cast<int32_t>(ParseInteger(o.part, INT32_MIN, INT32_MAX, "--part"));
  request.total = static_cast<int32_t>(ParseInteger(o.total, INT32_MIN, INT32_MAX, "--total"));
  request.flags = static_cast<uint16_t>(ParseInteger(o.flags, 0, 0xFFFF, "--flags"));
  // Any 16-bit value, as a block written by something else may hold.
  auto word = [](const std::string& text, int16_t fallback, const char* option) {
    // Signed and unsigned spellings of the same 16 bits are both taken: 65535 and -1 give -1, and
    // 40000 gives -25536.
    return text.empty() ? fallback : static_cast<int16_t>(static_cast<uint16_t>(ParseInteger(text, -32768, 65535, option)));
  };
  std::optional<EffectSettings> settings;
  if (!o.settings.empty()) settings = SettingsOption(o.settings);
  // The settings stay empty unless one of the four options was given, and that absence is passed
  // on, so the module falls back on its own values.
  if (!o.columns.empty() || !o.rows.empty() || !o.rate.empty() || settings) {
    // Options not given are taken from the file, or from the defaults without one: --rate 50 alone
    // makes a block of 4, 3 and 50.
    const EffectSettings base = settings.value_or(kDefaultSettings);
    settings = EffectSettings{word(o.columns, base.horizontal, "--columns"), word(o.rows, base.vertical, "--rows"),
                              word(o.rate, base.rate, "--rate")};
  }

  // The trace is gathered whole before it is returned, so a request that fails part way prints
  // none of its lines.
  std::string out;
  for (const DrawEvent& event : RecordRenderRequest(module, width, height, request, settings)) {
    out += TraceLine(event) + "\n";
  }
  return out;
}

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The options of one request, on the command line or on a line of
// --requests.
std::vector<CLI::Option*> AddRequestOptions(CLI::App& trace, TraceOptions& o) {
  // The options write straight into the fields of o, which must therefore outlive the parsing. The
  // list is returned so that AddTraceCommand can make them exclude --requests.
  return {
    trace.add_option("--width", o.width, "destination width in pixels, 1 to 8191 (default 640)")->type_name("N"),
    trace.add_option("--height", o.height, "destination height in pixels, 1 to 8191 (default 480)")->type_name("N"),
    trace.add_option("--part", o.part, "progress numerator (signed 32-bit; default 30)")->type_name("N"),
    trace.add_option("--total", o.total, "progress denominator (signed 32-bit; default 60); the frame is at part / total")
          ->type_name("N"),
    trace.add_option("--columns", o.columns, "tile columns; any 16-bit value (default 4)")->type_name("N"),
    trace.add_option("--rows", o.rows, "tile rows; any 16-bit value (default 3)")->type_name("N"),
    trace.add_option("--rate", o.rate, "spin rate in percent; any 16-bit value (default 100)")->type_name("N"),
    trace.add_option("--flags", o.flags, "the record's 16-bit flag word, decimal or 0x hex: 0x0400 doubles "
                                           "horizontal distances, any of 0x0B00 vertical ones (default 0)")
          ->type_name("WORD"),
    trace.add_option("--settings", o.settings,
                      "a settings file written by 'tarvo setup'; --columns, --rows and --rate override its values; "
                      "values outside the dialog's ranges are refused, and 'tarvo setup FILE' corrects them")
          ->type_name("FILE")};
}

// Every line of the file (standard input for "-") as one request, each
// after a line naming it: {"request":N}, N counting lines from 1. Blank
// lines and lines starting with # are skipped.
void TraceRequests(const TraceOptions& given, const Module& module) {
  const bool standardInput = given.requests == "-";
  const std::string source = standardInput ? "standard input" : Quoted(given.requests);
  std::ifstream file;
  if (!standardInput) {
    file.open(given.requests);
    if (!file) throw UserError("--requests: cannot read " + source + ": " + std::strerror(errno), 1);
  }
  std::istream& in = standardInput ? std::cin : file;
  std::string line;
  // The number goes up for skipped lines as well, so it matches the line in the file: a request
  // after two comment lines is number 3.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream split(line);
    std::vector<std::string> words;
    // Words are split at white space alone, without quoting, so a settings path with a space in it
    // cannot be written on a line.
    for (std::string word; split >> word;) words.push_back(word);
    // Words read with >> have at least one character, so looking at words[0][0] is valid once the
    // list is known not to be empty.
    if (words.empty() || words[0][0] == '#') continue;
    // New options and a new parser for each request: nothing set on one line carries over to the
    // next.
    TraceOptions o;
    CLI::App parser;
    // Called without a name this removes the help flag, so --help on a line is reported as an
    // unknown argument.
    parser.set_help_flag();
    AddRequestOptions(parser, o);
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
      parser.parse(reversed);
    } catch (const CLI::ParseError& e) {
      throw UserError("--requests " + source + " line " + std::to_string(number) + ": " + e.what(), 2);
    }
    try {
      // Trace runs before Print is called, so a failing request leaves no heading behind without
      // its lines.
      Print("{\"request\":" + std::to_string(number) + "}\n" + Trace(o, module));
    } catch (const UserError& e) {
      // The error is thrown again with the line's place in front, and its exit status is kept.
      throw UserError("--requests " + source + " line " + std::to_string(number) + ": " + e.what(), e.status);
    }
  }
  // getline stops in the same way at the end of the input and at a read error; only bad() tells
  // them apart.
  if (in.bad()) throw UserError("--requests: cannot read " + source, 1);
}

}  // namespace

void AddTraceCommand(CLI::App& app) {
  // Shared with the callback, which runs during parsing, after this function has returned.
  auto o = std::make_shared<TraceOptions>();
  auto* trace = app.add_subcommand(
      "trace", "Run one render request on a recording host and print the copy and every draw call as JSON lines.");
  const std::vector<CLI::Option*> request = AddRequestOptions(*trace, *o);
  trace->add_option("--module", o->module, "the module file (default: the one beside this command)")->type_name("FILE");
  CLI::Option* requests = trace->add_option("--requests", o->requests,
                   "run each line of FILE (- for standard input) as a request, the line holding the options above "
                   "(words separated by spaces), each request's lines after {\"request\":LINE}");
  requests->type_name("FILE");
  // Each line brings its own options, so one on the command line beside --requests is refused
  // rather than silently ignored. --module is not in the list and goes with either form.
  for (CLI::Option* option : request) requests->excludes(option);
  trace->footer(
      "Without --columns, --rows and --rate the record has no settings block and the\n"
      "module uses 4, 3 and 100; with any of them it gets a block holding the values\n"
      "given and those defaults for the rest. Write negative values as --rate=-100.\n"
      "With --settings FILE the block holds the file's values instead of the defaults.\n"
      "\nOutput: {\"copy\":\"A\"} or {\"copy\":\"B\"}, then one line per tile:\n"
      "  {\"rect\":[left,top,right,bottom],\"quad\":[[v,h],[v,h],[v,h],[v,h]]}\n"
      "with the quad's corners in 16.16 fixed point (pixel p is p * 65536), v first.\n"
      "\nExamples:\n"
      "  tarvo trace                                  half way, 640 x 480, default grid\n"
      "  tarvo trace --width 320 --height 240 --part 1 --total 4\n"
      "  tarvo trace --part 60 --total 60 --rate 50   last frame, tiles turned half a turn\n"
      "  tarvo trace --width 640 --height 240 --flags 0x0100 --part 45 --total 60 --rate=-100\n"
      "  tarvo trace --settings tarvo.settings --part 45   the settings 'tarvo setup' saved\n"
      "  seq 0 60 | sed 's/.*/--part & --total 60/' | tarvo trace --requests -   a whole transition\n");
  trace->callback([o] {
    // Loaded inside the callback, so only when trace is the command run, and once for a whole file
    // of requests.
    const std::shared_ptr<Module> module = Module::Load(o->module.empty() ? DefaultModulePath() : o->module);
    if (o->requests.empty()) {
      Print(Trace(*o, *module));
    } else {
      TraceRequests(*o, *module);
    }
  });
}
