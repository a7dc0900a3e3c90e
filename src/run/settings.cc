#include "run/settings.h"

namespace drovane {

RunSettings Settings;

}  // namespace drovane
