#include "launcher/java/zip.h"

namespace java {

core::Result<void> extractZip(const std::string&, const std::string&) { return core::fail("ZIP: чтение ZIP ещё не готово"); }

}  // namespace java
