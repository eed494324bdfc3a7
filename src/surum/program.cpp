/*
 * Returns the version text the build compiles into the program.
 */
#include "surum/surum.h"

namespace surum {
const char* ProgramSurumu() { return NORVIK_SURUM_METNI; }
}
