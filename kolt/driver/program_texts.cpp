/*
 * Holds the fixed texts that startup prints: the banner, written before the settings are read, and
 * the usage lines, which are built once on the first call and handed out by reference to the same
 * list every time.
 */
#include "kolt/driver/program_texts.h"

namespace kolt {

std::string BannerLine() {
  return "KOLT version 0.93";
}

const std::vector<std::string>& UsageLines() {
  static const std::vector<std::string> lines = {
      "",
      "USAGE:  KOLT [options] filename [options]",
      "",
      "-i<dirlist>     Include directories (set KOLT_INCLUDE)",
      "-s<dirlist>     Sample directories (set KOLT_SAMPLES)",
      "-m<midifile>    Designate midi file",
      "-t<time>        Start song at <time> seconds",
      "-noclip         Turn clipping off",
      "-karaoke        Set karaoke mode",
      "-q<quality>     Set quality level (0-1)",
      "-l<# bytes>     Set buffer size",
      "-d<id>          Define <ident>",
      "-d<id>=<value>  Define <ident> to <value>",
      "",
  };
  return lines;
}

}  // namespace kolt
