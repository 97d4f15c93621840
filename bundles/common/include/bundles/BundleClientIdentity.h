#pragma once

#include <functional>
#include <string>

namespace Tarvoline::Zelk {

// Who a bundle object is to the engine. The senderID is its identity in every message and the
// own address of both of its channels.
struct BundleClientIdentity {
    std::string applicationName;
    std::string applicationVersion;
    bool allowMultipleInstances = false;
    std::string senderID;
    // False when no unique id could be made; such an identity must not be used.
    bool valid = false;

    // senderID = transform(name + version + "." + kindTag + "." + 32 hex digits of a new id);
    // without a transform it stays empty.
    BundleClientIdentity(std::string name, std::string version, bool allowMultiple, const std::string& kindTag,
                         const std::function<std::string(const std::string&)>& senderIdTransform);

    // The name followed directly by the version.
    std::string clientAppID() const { return applicationName + applicationVersion; }
};

}  // namespace Tarvoline::Zelk
