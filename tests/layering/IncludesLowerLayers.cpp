// A device-layer file may use every portable layer below it.
#include "base/LeadingInt.h"
#include "devices/DeviceRow.h"
#include "discovery/Datagrams.h"
#include "http/HttpRequest.h"
#include "net/Socket.h"
#include "onvif/XmlNames.h"
#include "upgrade/PackageUpload.h"

int LayeringProbe() { return LeadingInt(std::string_view("1")); }
