// The socket layer that reaches up to the device layer: the build must refuse it.
#include "devices/DeviceRow.h"
