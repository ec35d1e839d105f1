// The probe module: writes what the loader gave it to the file named by its
// command line, one line per event.
#include <cstdio>
#include <string>

#include "platform/far_memory.h"
#include "platform/win16.h"

namespace {
std::string g_log;

void Note(const std::string& line) {
  if (FILE* f = std::fopen(g_log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}
}  // namespace

extern "C" int16_t ProbeInit(HINSTANCE instance, Selector dataSegment, uint16_t heapSize, FarPtr commandLine) {
  for (FarPtr p = commandLine; ReadFar<char>(p) != '\0'; p = FarAdd(p, 1)) g_log += ReadFar<char>(p);
  const int locked = SelectorLockCount(dataSegment);
  UnlockSegment(0xFFFF);
  Note("init instance=" + std::to_string(instance) + " ds=" + std::to_string(dataSegment) +
       " heap=" + std::to_string(heapSize) + " locked=" + std::to_string(locked) +
       " after=" + std::to_string(SelectorLockCount(dataSegment)));
  return 1;
}

extern "C" int16_t WEP(int16_t exitType) {
  Note("wep " + std::to_string(exitType));
  return 1;
}

extern "C" int16_t PROBECALL() { return 42; }
