#pragma once

#include <QString>

namespace vantorel {

class HttpClient;

// The program's identity on the HTTP client that every service request shares.
class ClientIdentity {
public:
    // The client identifier; the entry point sets it before any request exists.
    static QString ClientId;

    // The build's product version, cut before a "+" that follows the first character (a source-revision suffix
    // is dropped); "0" when the build declares none.
    static QString Version();

    // Sets exactly one "X-Client-Id" and one "X-Client-Version" default header, and the User-Agent
    // ClientId "/" Version " (" os "/" architecture ")", with the operating system's first word and its processor
    // architecture lower-cased (linux/x64). A User-Agent that HTTP does not accept is left out.
    static void Apply(HttpClient& client);

    // The User-Agent text Apply sets, or empty when it would not be a valid header value.
    static QString UserAgent();
};

} // namespace vantorel
