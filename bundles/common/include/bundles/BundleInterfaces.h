#pragma once

// The binary interface between a host application and the two loadable bundles,
// ZelkClientService.so and tarvoline-runtime-access.so, for any host.
//
// Every interface is a table of functions whose first three are queryInterface, addRef and
// release; the order of the functions below is the order of the table and must never change.
// An object lives until its last reference is released; nothing is ever deleted through an
// interface pointer, so the interfaces have no virtual destructor (one would add two slots in
// front of every operation). Strings handed in either direction are valid only during the call.

#include <cstdint>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

namespace Tarvoline::Zelk {

// A 16-byte interface identifier: four 32-bit words, each stored most significant byte first,
// so the bytes read in the order of the braced text "{w1-w2hi-w2lo-w3hi-w3lo w4}".
struct InterfaceId {
    uint8_t bytes[16];
};

constexpr InterfaceId makeInterfaceId(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4)
{
    return InterfaceId{{static_cast<uint8_t>(w1 >> 24), static_cast<uint8_t>(w1 >> 16), static_cast<uint8_t>(w1 >> 8),
                        static_cast<uint8_t>(w1), static_cast<uint8_t>(w2 >> 24), static_cast<uint8_t>(w2 >> 16),
                        static_cast<uint8_t>(w2 >> 8), static_cast<uint8_t>(w2), static_cast<uint8_t>(w3 >> 24),
                        static_cast<uint8_t>(w3 >> 16), static_cast<uint8_t>(w3 >> 8), static_cast<uint8_t>(w3),
                        static_cast<uint8_t>(w4 >> 24), static_cast<uint8_t>(w4 >> 16), static_cast<uint8_t>(w4 >> 8),
                        static_cast<uint8_t>(w4)}};
}

constexpr bool sameInterfaceId(const uint8_t* a, const InterfaceId& b)
{
    for (int i = 0; i < 16; ++i) {
        if (a[i] != b.bytes[i])
            return false;
    }
    return true;
}

// queryInterface results.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultNoInterface = -1;
inline constexpr int32_t kResultInvalidArgument = 2;

// Levels of IHostContext::log.
inline constexpr int32_t kHostLogDebug = 0;
inline constexpr int32_t kHostLogInfo = 1;
inline constexpr int32_t kHostLogWarning = 2;
inline constexpr int32_t kHostLogError = 3;

// Interfaces every bundle object and every host object has.
inline constexpr InterfaceId kBaseInterfaceId = makeInterfaceId(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr InterfaceId kHostContextId = makeInterfaceId(0x45B0A38A, 0xBF5D4FDA, 0x961F3E97, 0x4665B8ED);

// ZelkClientService.
inline constexpr InterfaceId kZelkClientServiceId = makeInterfaceId(0x11207545, 0xA6774764, 0x86925682, 0xAA5A87C6);

// tarvoline-runtime-access: the service's seven interfaces.
inline constexpr InterfaceId kTarvolineRuntimeServiceId = makeInterfaceId(0xA4B18DE7, 0x12764926, 0x8DE5C052,
                                                                          0x07BF3C83);
inline constexpr InterfaceId kHubContentServiceId = makeInterfaceId(0x97804B35, 0x18F84E4D, 0x9B2B144F, 0xAA9CA16D);
inline constexpr InterfaceId kMidiRemoteScriptsServiceId = makeInterfaceId(0xBE310427, 0x491E44D8, 0x992C5D41,
                                                                           0xD345CF2C);
inline constexpr InterfaceId kUsageLoggingConsentServiceId = makeInterfaceId(0x72EC9DAD, 0x177C4195, 0xBC3DCA86,
                                                                             0xA1293934);
inline constexpr InterfaceId kVersionCheckServiceId = makeInterfaceId(0xC0BAA3F9, 0xB5594872, 0xAE245F53, 0x8D3A8764);
inline constexpr InterfaceId kAuthorizationTicketServiceId = makeInterfaceId(0xE81B2CF7, 0x53A04D53, 0x9CE15779,
                                                                             0xC45147A9);
inline constexpr InterfaceId kUserSessionServiceId = makeInterfaceId(0x93524362, 0x818D44B9, 0xB7907528, 0x7B0BD95E);

// tarvoline-runtime-access: what the host implements.
inline constexpr InterfaceId kHubContentRequestId = makeInterfaceId(0x802FB022, 0x832E4750, 0x88422D5A, 0x0D3C86BA);
inline constexpr InterfaceId kHubContentCallbackId = makeInterfaceId(0xFFE31C4A, 0x96AB4FF5, 0xA7F0B131, 0x1035FE1D);
inline constexpr InterfaceId kMidiRemoteScriptsCallbackId = makeInterfaceId(0x337E29D0, 0xB0F545D7, 0xA24BEBDA,
                                                                            0x8CC1559E);
inline constexpr InterfaceId kVersionCheckCallbackId = makeInterfaceId(0x2808640C, 0xAFB046C0, 0x9C5C3B3A, 0xC0C6FDED);
inline constexpr InterfaceId kAuthorizationTicketCallbackId = makeInterfaceId(0x6FD02457, 0xC8FE48EC, 0x83A6AC2A,
                                                                              0x8644A81D);
inline constexpr InterfaceId kUserSessionCallbackId = makeInterfaceId(0xF6D186AF, 0x659B4332, 0x8E771AA2, 0xE3B606F5);
inline constexpr InterfaceId kUsageLoggingConsentCallbackId = makeInterfaceId(0x53E630B0, 0x03B34731, 0xAFD58F83,
                                                                              0xAE94406F);

// tarvoline-runtime-access: the results handed to the callbacks.
inline constexpr InterfaceId kHubContentResultId = makeInterfaceId(0x3EC995B9, 0x1B9D4B7E, 0xA5B5BE37, 0xCC6011EC);
inline constexpr InterfaceId kMidiRemoteScriptsResultId = makeInterfaceId(0x504484E0, 0xC02247F7, 0x949D5CFC,
                                                                          0x9B804631);
inline constexpr InterfaceId kVersionInfoId = makeInterfaceId(0x0BF77BEE, 0xE5384475, 0xBB53F52E, 0xCB236502);
inline constexpr InterfaceId kAuthorizationTicketResultId = makeInterfaceId(0xC6C9E62E, 0x8EBB4DDB, 0xBDCE0494,
                                                                            0x7A650AE2);
inline constexpr InterfaceId kUserProfileInfoResultId = makeInterfaceId(0x6BE37D78, 0x6EF24D6A, 0xAA4C3F90, 0xF4D11838);
inline constexpr InterfaceId kSignInResultId = makeInterfaceId(0x8D5B2D2E, 0xFFB348FB, 0x80E541F1, 0x7E12A9E3);
inline constexpr InterfaceId kLinkWithThirdPartyResultId = makeInterfaceId(0xC0FBB269, 0x49264A27, 0x9478708A,
                                                                           0x8B187E19);
inline constexpr InterfaceId kUsageLoggingConsentResultId = makeInterfaceId(0x7AF01A89, 0xA23549DE, 0xB23A4E78,
                                                                            0x13855903);

class IBaseInterface {
public:
    // 0 with *out set and one reference added; -1 with *out null for an unknown id; 2 for a null out.
    virtual int32_t queryInterface(const uint8_t* id16, void** out) = 0;
    // The count after the change; release gives 0 when the object is gone.
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;

protected:
    ~IBaseInterface() = default;
};

// Implemented by the host; the bundle keeps the pointer it is given without a reference, so the
// host keeps it alive until it has terminated the bundle object.
class IHostContext : public IBaseInterface {
public:
    // time: seconds since the epoch; level: kHostLogDebug .. kHostLogError; sourceFile and
    // function may be null.
    virtual void log(int64_t time, const char* sourceFile, int32_t line, const char* function, int32_t level,
                     const char* text) = 0;

protected:
    ~IHostContext() = default;
};

// Implemented by the host. It has no id of its own: a host answers the base id only.
class IClientInfo : public IBaseInterface {
public:
    virtual const char* getApplicationName() = 0;
    // Appended directly to the name wherever both are shown.
    virtual const char* getApplicationVersion() = 0;
    // The lowest interface level of the client service the host accepts; ZelkClientService serves
    // levels below 8.
    virtual int32_t getMinimumZelkVersion() = 0;
    virtual bool allowsMultipleInstances() = 0;

protected:
    ~IClientInfo() = default;
};

class IZelkClientService : public IBaseInterface {
public:
    // Asks the engine to open the desktop application: 0, or 1 when there is no connection.
    virtual int32_t openTAM() = 0;
    // Leaves the engine; a second call does nothing. 0.
    virtual int32_t terminate() = 0;

protected:
    ~IZelkClientService() = default;
};

// The runtime service's interfaces: every operation returns 0 at once, its answer arrives
// through the matching callback interface that the bundle asks the host context for.
class ITarvolineRuntimeService : public IBaseInterface {
public:
    virtual int32_t terminate() = 0;

protected:
    ~ITarvolineRuntimeService() = default;
};

class IHubContentRequest : public IBaseInterface {
public:
    virtual const char* getCompany() = 0;
    virtual const char* getApplicationName() = 0;
    virtual const char* getApplicationDerivate() = 0;
    virtual const char* getApplicationVersion() = 0;
    virtual const char* getLanguage() = 0;
    virtual const char* getLicenseType() = 0;
    virtual const char* getValue() = 0;

protected:
    ~IHubContentRequest() = default;
};

class IHubContentService : public IBaseInterface {
public:
    virtual int32_t downloadHubContent(IHubContentRequest* request) = 0;

protected:
    ~IHubContentService() = default;
};

class IMidiRemoteScriptsService : public IBaseInterface {
public:
    virtual int32_t downloadMidiRemoteScripts() = 0;

protected:
    ~IMidiRemoteScriptsService() = default;
};

class IUsageLoggingConsentService : public IBaseInterface {
public:
    // Answered before it returns, on the caller's thread.
    virtual int32_t getUsageLoggingConsent() = 0;

protected:
    ~IUsageLoggingConsentService() = default;
};

class IVersionCheckService : public IBaseInterface {
public:
    virtual int32_t checkUpdateAvailable(const char* platform, const char* installedVersion,
                                         const char* productGuid) = 0;

protected:
    ~IVersionCheckService() = default;
};

class IAuthorizationTicketService : public IBaseInterface {
public:
    virtual int32_t requestAuthorizationTicket(const char* purpose) = 0;

protected:
    ~IAuthorizationTicketService() = default;
};

class IUserSessionService : public IBaseInterface {
public:
    virtual int32_t getUserProfileInfo() = 0;
    virtual int32_t triggerSignIn() = 0;
    virtual int32_t triggerLinkWithThirdParty(const char* provider) = 0;

protected:
    ~IUserSessionService() = default;
};

// Results: valid only during the callback that receives them; text getters point into the object.
class IHubContentResult : public IBaseInterface {
public:
    virtual bool getSuccess() = 0;
    virtual const char* getValue() = 0;

protected:
    ~IHubContentResult() = default;
};

class IMidiRemoteScriptsResult : public IBaseInterface {
public:
    virtual bool getSuccess() = 0;
    virtual const char* getValue() = 0;

protected:
    ~IMidiRemoteScriptsResult() = default;
};

class IVersionInfo : public IBaseInterface {
public:
    virtual const char* getVersion() = 0;
    virtual const char* getAdditionalData() = 0;

protected:
    ~IVersionInfo() = default;
};

class IAuthorizationTicketResult : public IBaseInterface {
public:
    virtual const char* getValue() = 0;
    virtual const char* getUrl() = 0;
    virtual bool getSuccess() = 0;

protected:
    ~IAuthorizationTicketResult() = default;
};

class IUserProfileInfoResult : public IBaseInterface {
public:
    virtual bool getSuccess() = 0;
    virtual bool isLoggedIn() = 0;
    virtual const char* getUserId() = 0;
    virtual const char* getEmail() = 0;
    virtual const char* getGivenName() = 0;
    virtual const char* getSurname() = 0;
    virtual int32_t getLinkedAccountCount() = 0;
    // "" for an index outside 0 .. count - 1.
    virtual const char* getLinkedAccountUserId(int32_t index) = 0;
    virtual const char* getLinkedAccountProvider(int32_t index) = 0;

protected:
    ~IUserProfileInfoResult() = default;
};

class ISignInResult : public IBaseInterface {
public:
    virtual bool getSuccess() = 0;
    virtual bool isAlreadyLoggedIn() = 0;

protected:
    ~ISignInResult() = default;
};

class ILinkWithThirdPartyResult : public IBaseInterface {
public:
    virtual bool getSuccess() = 0;

protected:
    ~ILinkWithThirdPartyResult() = default;
};

class IUsageLoggingConsentResult : public IBaseInterface {
public:
    virtual bool isConsentGiven() = 0;

protected:
    ~IUsageLoggingConsentResult() = default;
};

// Callbacks the host implements; the bundle reads nothing back.
class IHubContentCallback : public IBaseInterface {
public:
    virtual void onHubContentDownloaded(IHubContentResult* result) = 0;

protected:
    ~IHubContentCallback() = default;
};

class IMidiRemoteScriptsCallback : public IBaseInterface {
public:
    virtual void onMidiRemoteScriptsDownloaded(IMidiRemoteScriptsResult* result) = 0;

protected:
    ~IMidiRemoteScriptsCallback() = default;
};

class IVersionCheckCallback : public IBaseInterface {
public:
    virtual void onVersionCheckResult(IVersionInfo* maintenance, IVersionInfo* major) = 0;

protected:
    ~IVersionCheckCallback() = default;
};

class IAuthorizationTicketCallback : public IBaseInterface {
public:
    virtual void onAuthorizationTicket(IAuthorizationTicketResult* result) = 0;

protected:
    ~IAuthorizationTicketCallback() = default;
};

class IUserSessionCallback : public IBaseInterface {
public:
    virtual void onUserProfileInfo(IUserProfileInfoResult* result) = 0;
    virtual void onSignInResult(ISignInResult* result) = 0;
    virtual void onLinkWithThirdPartyResult(ILinkWithThirdPartyResult* result) = 0;
    virtual void onSessionChanged(bool isLoggedIn) = 0;

protected:
    ~IUserSessionCallback() = default;
};

class IUsageLoggingConsentCallback : public IBaseInterface {
public:
    virtual void onUsageLoggingConsent(IUsageLoggingConsentResult* result) = 0;

protected:
    ~IUsageLoggingConsentCallback() = default;
};

}  // namespace Tarvoline::Zelk

// The entry points of both bundles (each bundle exports bundleEntry, bundleExit and its factory).
// bundleEntry takes the host's dlopen handle, or null; the bundle keeps it as an opaque pointer.
extern "C" {
bool bundleEntry(void* bundle);
bool bundleExit();
// Null when no object is made (null client information, no engine, a level of 8 or more).
Tarvoline::Zelk::IZelkClientService* CreateZelkClientService(Tarvoline::Zelk::IBaseInterface* hostContext,
                                                             Tarvoline::Zelk::IClientInfo* clientInfo);
Tarvoline::Zelk::ITarvolineRuntimeService* CreateTarvolineRuntimeService(Tarvoline::Zelk::IBaseInterface* hostContext,
                                                                         Tarvoline::Zelk::IClientInfo* clientInfo);
}

namespace Tarvoline::Zelk {

// Types for dlsym.
using BundleEntryFunction = bool (*)(void* bundle);
using BundleExitFunction = bool (*)();
using CreateZelkClientServiceFunction = IZelkClientService* (*)(IBaseInterface* hostContext, IClientInfo* clientInfo);
using CreateTarvolineRuntimeServiceFunction = ITarvolineRuntimeService* (*)(IBaseInterface* hostContext,
                                                                            IClientInfo* clientInfo);

inline constexpr char kBundleEntrySymbol[] = "bundleEntry";
inline constexpr char kBundleExitSymbol[] = "bundleExit";
inline constexpr char kCreateZelkClientServiceSymbol[] = "CreateZelkClientService";
inline constexpr char kCreateTarvolineRuntimeServiceSymbol[] = "CreateTarvolineRuntimeService";

}  // namespace Tarvoline::Zelk

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
