#pragma once
// The release version of both programs, fixed at build time.
namespace surum {
const char* ProgramSurumu();
}
