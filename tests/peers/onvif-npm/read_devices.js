// The npm package onvif, a client we did not write, finds the ONVIF devices on the LAN and reads
// each one's information and network interfaces with the credentials given.
//
//   node read_devices.js USER PASSWORD   (onvif from NODE_PATH)
//
// Prints one JSON array: per device its ProbeMatch's endpoint and XAddrs, the address the answer
// came from, and what getDeviceInformation and getNetworkInterfaces returned (or the error).
'use strict';
const onvif = require('onvif');

const [user, password] = process.argv.slice(2);

function call(cam, method) {
    return new Promise((resolve) => {
        cam[method]((error, data) => resolve(error ? {error: String(error)} : {data}));
    });
}

onvif.Discovery.probe({resolve: false, timeout: 3000}, async (errors, matches) => {
    const devices = [];
    for (const match of matches || []) {
        const probeMatch = match.probeMatches.probeMatch;
        const xaddr = new URL(String(probeMatch.XAddrs).split(' ')[0]);
        const cam = new onvif.Cam({
            hostname: xaddr.hostname,
            port: xaddr.port || 80,
            path: xaddr.pathname,
            username: user,
            password: password,
            autoconnect: false,
        });
        // The clock first: the package writes the UsernameToken's Created from the offset. Then
        // the capabilities, where it learns the device service's address for the calls after.
        const clock = await call(cam, 'getSystemDateAndTime');
        const capabilities = await call(cam, 'getCapabilities');
        devices.push({
            endpoint: probeMatch.endpointReference.address,
            xaddrs: probeMatch.XAddrs,
            types: probeMatch.types,
            scopes: probeMatch.scopes,
            clock: clock.error ? clock : {data: String(clock.data)},
            capabilities: capabilities.error ? capabilities : {data: 'read'},
            information: await call(cam, 'getDeviceInformation'),
            interfaces: await call(cam, 'getNetworkInterfaces'),
        });
    }
    process.stdout.write(JSON.stringify(devices, null, 1) + '\n');
});
