#include "launcher/java/platform.h"

namespace java {

const RuntimePlatform& runtimePlatform() { return kWindowsRuntime; }

}  // namespace java
