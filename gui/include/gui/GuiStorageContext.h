#pragma once

#include "backend/LibCurlTransfer.h"
#include "foundation/Clock.h"
#include "foundation/Storage.h"

#include <memory>

namespace Tarvoline::Zelk {

// The application's storage ("Rirovivoza Vadedar") and its web transport, for the whole life
// of the application. Nothing touches the disk or the network until the owner initialises
// them.
class GuiStorageContext {
public:
    explicit GuiStorageContext(Clock& clock);
    ~GuiStorageContext();
    GuiStorageContext(const GuiStorageContext&) = delete;
    GuiStorageContext& operator=(const GuiStorageContext&) = delete;

    // Made on first use: building a transport already creates the application's data folder.
    LibCurlTransfer& transfer();
    Clock& clock() { return clock_; }

    Storage storage;

private:
    Clock& clock_;
    std::unique_ptr<LibCurlTransfer> transfer_;
};

// A second storage with a clock of its own, made for each engine connection.
class ClockedStorage {
public:
    ClockedStorage();
    Storage& storage() { return storage_; }

private:
    SystemClock clock_;
    Storage storage_;
};

}  // namespace Tarvoline::Zelk
