#include "driver/settings.h"

namespace drovane {

RunSettings Settings;

}  // namespace drovane
