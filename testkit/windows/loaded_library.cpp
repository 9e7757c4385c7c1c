#include "testkit/windows/loaded_library.h"

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace testkit {
namespace {

platform::DisplayApi* display = nullptr;
std::set<HGLOBAL> blocks;
i64 held = 0;  // everything else
decltype(GlobalFree)* systemFree = nullptr;

void** findImport(void* module, const char* name) {
  u8* base = static_cast<u8*>(module);
  const auto* headers = reinterpret_cast<IMAGE_NT_HEADERS*>(base + static_cast<IMAGE_DOS_HEADER*>(module)->e_lfanew);
  const u32 directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory); library->Name != 0; ++library) {
    const auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    for (u32 i = 0; names[i].u1.AddressOfData != 0; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      const auto* import = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(import->Name), name) == 0)
        return reinterpret_cast<void**>(base + library->FirstThunk) + i;
    }
  }
  throw std::runtime_error(std::string("no import named ") + name);
}

// Answers what the import was.
template <typename Function>
Function* redirect(void* module, const char* name, Function* replacement) {
  void** slot = findImport(module, name);
  DWORD protection = 0;
  VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
  void* previous = std::exchange(*slot, reinterpret_cast<void*>(replacement));
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
  return reinterpret_cast<Function*>(previous);
}

// The replacement is a lambda, and must have the type of the function that it replaces.
#define REDIRECT(function, ...) redirect<decltype(function)>(module_, #function, __VA_ARGS__)

template <typename Resource>
Resource taken(Resource resource, Resource failure = {}) {
  held += resource != failure;
  return resource;
}

HGLOBAL allocateBlock(UINT flags, SIZE_T size) {
  const HGLOBAL block = GlobalAlloc(flags, size);
  if (block) blocks.insert(block);
  return block;
}

// Freeing the set's node comes back here, so the node leaves the set first.
HGLOBAL freeBlock(HGLOBAL block) {
  const auto node = blocks.extract(block);
  return systemFree(block);
}

}  // namespace

LoadedLibrary::LoadedLibrary(const char* path) : module_(LoadLibraryA(path)) {
  const FARPROC entry = module_ ? GetProcAddress(static_cast<HMODULE>(module_), "devProcessAttach") : nullptr;
  if (!entry) throw std::runtime_error(std::string("cannot load ") + path);
  attachEntry_ = reinterpret_cast<dev::ProcessAttachEntry>(reinterpret_cast<void*>(entry));

  held = 0;
  blocks.clear();
  REDIRECT(GlobalAlloc, allocateBlock);
  systemFree = REDIRECT(GlobalFree, freeBlock);
  // The library leaves some blocks to the OpenGL layer to free.
  redirect(GetModuleHandleA(nullptr), "GlobalFree", freeBlock);
  REDIRECT(TlsAlloc, [] { return taken(TlsAlloc(), TLS_OUT_OF_INDEXES); });
  REDIRECT(TlsFree, [](DWORD index) { return --held, TlsFree(index); });
  REDIRECT(CreateDCA, [](LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* mode) {
    return taken(CreateDCA(driver, device, port, mode));
  });
  REDIRECT(DeleteDC, [](HDC context) { return --held, DeleteDC(context); });
}

LoadedLibrary::~LoadedLibrary() {
  redirect(GetModuleHandleA(nullptr), "GlobalFree", systemFree);
  FreeLibrary(static_cast<HMODULE>(module_));
}

i64 LoadedLibrary::heldResources() const { return held + std::ssize(blocks); }

void LoadedLibrary::redirectDisplay(platform::DisplayApi& api) {
  display = &api;
  REDIRECT(WindowFromDC, [](HDC context) { return static_cast<HWND>(display->windowFromDc(context)); });
  REDIRECT(CreateDCA,
           [](LPCSTR, LPCSTR device, LPCSTR, const DEVMODEA*) { return static_cast<HDC>(display->createDc(device)); });
  REDIRECT(DeleteDC, [](HDC context) { return display->deleteDc(context), TRUE; });
  REDIRECT(ExtEscape, [](HDC context, int code, int requestSize, LPCSTR request, int replySize, LPSTR reply) {
    return display->extEscape(context, code, requestSize, request, replySize, reply);
  });
  REDIRECT(MonitorFromWindow,
           [](HWND window, DWORD) { return static_cast<HMONITOR>(display->nearestMonitor(window)); });
  REDIRECT(GetMonitorInfoA, [](HMONITOR monitor, MONITORINFO* info) -> BOOL {
    return info->cbSize == sizeof(MONITORINFOEXA) &&
           display->getMonitorName(monitor, static_cast<MONITORINFOEXA*>(info)->szDevice);
  });
  REDIRECT(EnumDisplayDevicesA, [](LPCSTR, DWORD index, DISPLAY_DEVICEA* info, DWORD) -> BOOL {
    platform::DisplayDevice device{};
    if (info->cb != sizeof(*info) || !display->enumDisplayDevice(index, device)) return FALSE;
    std::memcpy(info->DeviceName, device.name, sizeof(device.name));
    std::memcpy(info->DeviceID, device.id, sizeof(device.id));
    info->StateFlags = device.attachedToDesktop ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP : 0;
    return TRUE;
  });
  REDIRECT(GetDeviceCaps,
           [](HDC context, int index) -> int { return index == BITSPIXEL ? display->bitsPerPixel(context) : 0; });
  REDIRECT(DescribePixelFormat,
           [](HDC context, int, UINT, PIXELFORMATDESCRIPTOR*) -> int { return display->pixelFormatCount(context); });
}

}  // namespace testkit
