/*
 * Builds one bundle object's identity: its name, version and instance rule, and a sender id made
 * from name, version, an optional kind tag and a freshly generated random id, then passed through
 * the caller's transform.
 */
#include "bundles/BundleClientIdentity.h"

#include "bundles/FUID.h"

namespace Tarvoline::Zelk {

BundleClientIdentity::BundleClientIdentity(std::string name, std::string version, bool allowMultiple,
                                           const std::string& kindTag,
                                           const std::function<std::string(const std::string&)>& senderIdTransform)
    : applicationName(std::move(name)), applicationVersion(std::move(version)), allowMultipleInstances(allowMultiple)
{
    // Two objects sharing an all-zero id would share one channel address.
    FUID id;
    valid = id.generate();
    char digits[33];
    id.toHexString(digits);
    // A tag "abc" becomes ".abc." between the version and the digits; an empty tag adds nothing,
    // and with no transform senderID stays unset.
    const std::string infix = kindTag.empty() ? std::string() : "." + kindTag + ".";
    if (senderIdTransform)
        senderID = senderIdTransform(applicationName + applicationVersion + infix + digits);
}

}  // namespace Tarvoline::Zelk
