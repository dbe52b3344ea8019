// An SVG drawing as PNG bytes, through rsvg-convert (Debian package
// librsvg2-bin). The converter reads and writes scratch files of its own
// making (mkstemp: created here, never a link, removed however the call
// ends); the PNG reaches the operator's file only through OutputFile.
#pragma once
#include <string>

namespace sim {

// Throws ScriptError "plot: ..." when the converter is missing or fails.
std::string svg_to_png(const std::string &svg);

} // namespace sim
