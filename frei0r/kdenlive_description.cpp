// Writes the Kdenlive description of tarvo.so (frei0r_tarvo.xml) from the
// plug-in's own parameter table, so that what Kdenlive shows and stores can
// never drift from what the plug-in reads. Run by the build.
//
// What Kdenlive 22.12 does with a description, and so why it looks as it does:
// - A number parameter is shown as value x factor and stored as shown /
//   factor; there is no offset. The plug-in's 0..1 values map onto 1..32 and
//   -500..500 with an offset, so Horizontal, Vertical and Rate are lists:
//   each entry is the shortest decimal the plug-in turns into that setting.
// - Defaults go to MLT as written, so they are in the plug-in's units: the
//   entries of the settings the plug-in's own defaults give.
// - An animated parameter's default loses its keyframes (it is read as one
//   number). A "switch" keeps a keyframe string as it is, as Kdenlive's own
//   wipes do, and MLT counts -1 from the composition's end, however long the
//   composition is made: progress runs 0 to 1 with no keyframe set by hand.
// - Every <parameter> element in the file is taken as one to show, so the
//   file holds nothing else.
//
// Usage: tarvo-kdenlive-description OUTPUT.xml
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "contract/setting_ranges.h"
#include "frei0r/parameters.h"

using namespace tarvo_frei0r;

namespace {

// The setting one of the three number parameters becomes.
int32_t SettingOf(int param, double value) {
  Params params;
  params.value[param] = Clamp01(value);
  const EffectSettings s = Settings(params);
  return param == kColumns ? s.horizontal : param == kRows ? s.vertical : s.rate;
}

// The shortest decimal text the plug-in reads as `setting`, near `value`.
std::string ShortestFor(int param, int32_t setting, double value) {
  for (int digits = 1; digits <= 17; ++digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (SettingOf(param, std::strtod(text, nullptr)) == setting) return text;
  }
  throw std::runtime_error(std::string(Spec(param).name) + ": no decimal gives " + std::to_string(setting));
}

struct Choices {
  std::vector<int32_t> settings;    // every setting from value 0 to value 1, in order
  std::vector<std::string> values;  // the text of the value that gives each
  std::string defaultValue;         // the entry of the plug-in's default
};

// Samples the plug-in's mapping over 0..1 and takes, for each setting it
// reaches, the shortest decimal inside the middle of its interval.
Choices ChoicesOf(int param) {
  constexpr int kSamples = 1 << 17;
  std::map<int32_t, std::pair<double, double>> spans;
  for (int i = 0; i <= kSamples; ++i) {
    const double value = static_cast<double>(i) / kSamples;
    auto [it, inserted] = spans.try_emplace(SettingOf(param, value), value, value);
    if (!inserted) it->second.second = value;
  }
  const int32_t low = SettingOf(param, 0.0), high = SettingOf(param, 1.0);
  // The lists show the dialog's ranges; a plug-in mapping that offered
  // another range would be shown as it is, so it stops the build here.
  const int32_t dialog[][2] = {{kMinHorizontal, kMaxHorizontal}, {kMinVertical, kMaxVertical}, {kMinRate, kMaxRate}};
  if (low != dialog[param - kColumns][0] || high != dialog[param - kColumns][1]) {
    throw std::runtime_error(std::string(Spec(param).name) + ": the plug-in offers " + std::to_string(low) + " to " +
                             std::to_string(high) + ", the dialog " + std::to_string(dialog[param - kColumns][0]) +
                             " to " + std::to_string(dialog[param - kColumns][1]));
  }
  if (static_cast<int64_t>(spans.size()) != static_cast<int64_t>(high) - low + 1) {
    throw std::runtime_error(std::string(Spec(param).name) + ": the mapping skips settings between " +
                             std::to_string(low) + " and " + std::to_string(high));
  }
  Choices choices;
  for (const auto& [setting, span] : spans) {
    choices.settings.push_back(setting);
    choices.values.push_back(ShortestFor(param, setting, (span.first + span.second) / 2));
  }
  const int32_t wanted = SettingOf(param, Spec(param).defaultValue);
  const int16_t defaults[] = {kDefaultSettings.horizontal, kDefaultSettings.vertical, kDefaultSettings.rate};
  if (wanted != defaults[param - kColumns]) {
    throw std::runtime_error(std::string(Spec(param).name) + ": the plug-in's default gives " +
                             std::to_string(wanted) + ", the module's default is " +
                             std::to_string(defaults[param - kColumns]));
  }
  choices.defaultValue = choices.values.at(static_cast<size_t>(wanted - low));
  return choices;
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// One number parameter as a list: Kdenlive stores the chosen value's text.
void WriteList(std::ostream& out, int param, const char* label, const char* suffix, const char* comment) {
  const Choices choices = ChoicesOf(param);
  std::vector<std::string> shown;
  for (int32_t setting : choices.settings) shown.push_back(std::to_string(setting) + suffix);
  out << "    <parameter type=\"list\" name=\"" << Spec(param).name << "\" default=\"" << choices.defaultValue
      << "\" paramlist=\"" << Join(choices.values, ";") << "\">\n"
      << "        <name>" << label << "</name>\n"
      << "        <paramlistdisplay>" << Join(shown, ",") << "</paramlistdisplay>\n"
      << "        <comment>" << comment << "</comment>\n"
      << "    </parameter>\n";
}

std::string Description() {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE kpartgui>\n"
         "<!-- Written by the build from the plug-in's parameter table "
         "(frei0r/kdenlive_description.cpp). -->\n"
         "<transition tag=\"frei0r.tarvo\" id=\"frei0r.tarvo\">\n"
         "    <name>Tarvo</name>\n"
         "    <description>Image B spins in from many tarvoing rectangles.</description>\n"
         "    <author>The Tarvo project</author>\n";
  // Unticked: 0 at the composition's first frame, 1 at its last.
  out << "    <parameter type=\"switch\" name=\"" << Spec(kProgress).name
      << "\" default=\"0=0;-1=1\" min=\"0=0;-1=1\" max=\"0=1;-1=0\">\n"
         "        <name>Progress from B to A</name>\n"
         "        <comment>Ticked, the tiles spiral back in from image B to image A</comment>\n"
         "    </parameter>\n";
  // The labels of the module's settings dialog, without their colons.
  WriteList(out, kColumns, "Horizontal", "", "Number of tile columns");
  WriteList(out, kRows, "Vertical", "", "Number of tile rows");
  WriteList(out, kRate, "Rate", " %",
            "Spin of each tile over the transition, in percent of a turn; 100 % and -100 % end on a clean copy "
            "of image B");
  out << "    <parameter type=\"list\" name=\"" << Spec(kQuality).name << "\" default=\""
      << QualityName(Params().quality) << "\" paramlist=\"" << QualityName(raster::Quality::kSmooth) << ";"
      << QualityName(raster::Quality::kNearest) << "\">\n"
      << "        <name>Quality</name>\n"
         "        <paramlistdisplay>Smooth,Nearest</paramlistdisplay>\n"
         "        <comment>Nearest is the original's look</comment>\n"
         "    </parameter>\n";
  out << "    <parameter type=\"list\" name=\"" << Spec(kAlpha).name << "\" default=\"" << AlphaName(Params().alpha)
      << "\" paramlist=\"" << AlphaName(AlphaMode::kCopy) << ";" << AlphaName(AlphaMode::kOver) << "\">\n"
      << "        <name>Alpha</name>\n"
         "        <paramlistdisplay>Copy,Over</paramlistdisplay>\n"
         "        <comment>Copy is the original's look: the tiles replace image A, transparent parts included; "
         "Over composites them over image A, as for an overlay with transparency</comment>\n"
         "    </parameter>\n"
         "</transition>\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.xml\n", argv[0]);
    return 2;
  }
  try {
    const std::string text = Description();
    const std::string temporary = std::string(argv[1]) + ".part";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file.flush()) throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
    }
    if (std::rename(temporary.c_str(), argv[1]) != 0) {
      throw std::runtime_error("cannot rename " + temporary + " to " + argv[1] + ": " + std::strerror(errno));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: error: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
