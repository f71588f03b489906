// CSettings: the user's settings in the INI file "KestrelFree.Ini", with every key, its default and its
// accessors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/DestinationKind.h"

namespace kestrel {

// Each accessor reads or writes the file itself, like the profile functions:
// a read never fails (a missing file, section or key, or an unreadable file,
// gives the default), and a write replaces the file atomically, keeping every
// other line as it was. The file is written readable by its owner only,
// because it can hold the proxy password.
//
// Any thread may call any operation; calls are serialised inside the process.
// Setters return false when the value could not be written (LastError() says
// why); the file is then unchanged.
//
// Per-kind accessors take a destination kind (DK_NETWORK, DK_MULTICAST,
// DK_INTERNET, DK_ISDN), whose keys live in the sections "TCP", "UDP",
// "INet" and "ISDN". For any other kind a getter returns the default and a
// setter returns false.
class CSettings {
public:
    static constexpr const char* kFileName = "KestrelFree.Ini";
    // Byte mask applied to every character of the stored proxy password.
    static constexpr uint8_t kPasswordMask = 0xF5;

    // The file kFileName in the current directory at the time of the call.
    CSettings();
    // Any file (tests, other locations).
    explicit CSettings(std::string path);
    // Makes every CSettings() created afterwards use this file instead of
    // kFileName in the current directory (the --ini option); "" restores that.
    static void SetDefaultPath(std::string path);

    const std::string& Path() const { return path_; }

    // The profile's integer read: `def` when the key is missing or its text
    // does not start with a number.
    int GetInt(std::string_view section, std::string_view key, int def) const;
    // The value, at most 120 characters; `def` when missing.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
    // Written in decimal; a key named "PortNumber" is written as the 16-bit
    // unsigned value (70000 is stored as 4464).
    bool SetInt(std::string_view section, std::string_view key, int value);
    // False for texts the file cannot carry (line breaks, NUL).
    bool SetString(std::string_view section, std::string_view key, std::string_view text);
    std::string LastError() const;

    // The section that holds a destination kind's keys, or nullptr.
    static const char* SectionOfKind(int kind);

    // --- Socks ---
    int GetSocksEnable() const { return GetInt("Socks", "Enable", 0); }
    bool SetSocksEnable(int v) { return SetInt("Socks", "Enable", v); }
    int GetSocksVersion() const { return GetInt("Socks", "Version", 4); }
    bool SetSocksVersion(int v) { return SetInt("Socks", "Version", v); }
    std::string GetSocksAddress() const { return GetString("Socks", "Address", ""); }
    bool SetSocksAddress(std::string_view v) { return SetString("Socks", "Address", v); }
    int GetSocksPortNumber() const { return GetInt("Socks", "PortNumber", 1080); }
    bool SetSocksPortNumber(int v) { return SetInt("Socks", "PortNumber", v); }
    int GetSocksNeedLogin() const { return GetInt("Socks", "NeedLogin", 0); }
    bool SetSocksNeedLogin(int v) { return SetInt("Socks", "NeedLogin", v); }
    std::string GetSocksUsername() const { return GetString("Socks", "Username", ""); }
    bool SetSocksUsername(std::string_view v) { return SetString("Socks", "Username", v); }
    // The clear password (at most 120 characters); stored masked.
    std::string GetSocksPassword() const;
    bool SetSocksPassword(std::string_view clear);

    // --- per destination kind ---
    // "Selection": Network, Multicast and ISDN.
    std::string GetSelection(int kind) const { return GetKindString(kind, "Selection", ""); }
    bool SetSelection(int kind, std::string_view v) { return SetKindString(kind, "Selection", v); }
    // "PortNumber" of "TCP", the answer page's port (only ever written).
    bool SetTcpPortNumber(int v) { return SetInt("TCP", "PortNumber", v); }
    int GetLastBuffering(int kind) const { return GetKindInt(kind, "LastBuffering", 0); }
    bool SetLastBuffering(int kind, int v) { return SetKindInt(kind, "LastBuffering", v); }
    int GetLastCodingType(int kind) const { return GetKindInt(kind, "LastCodingType", 32); }
    bool SetLastCodingType(int kind, int v) { return SetKindInt(kind, "LastCodingType", v); }
    int GetLastCodingRate(int kind) const {
        return GetKindInt(kind, "LastCodingRate", kind == DK_ISDN ? 64000 : 192000);
    }
    bool SetLastCodingRate(int kind, int v) { return SetKindInt(kind, "LastCodingRate", v); }
    int GetLastSamplerate(int kind) const { return GetKindInt(kind, "LastSamplerate", 48000); }
    bool SetLastSamplerate(int kind, int v) { return SetKindInt(kind, "LastSamplerate", v); }
    int GetLastDeviceMode(int kind) const { return GetKindInt(kind, "LastDeviceMode", 10); }
    bool SetLastDeviceMode(int kind, int v) { return SetKindInt(kind, "LastDeviceMode", v); }
    int GetAnswerNotifyAcceptCalls(int kind) const { return GetKindInt(kind, "AnswerNotifyAcceptCalls", 0); }
    bool SetAnswerNotifyAcceptCalls(int kind, int v) {
        return SetKindInt(kind, "AnswerNotifyAcceptCalls", v);
    }
    int GetAnswerAcceptCalls(int kind) const { return GetKindInt(kind, "AnswerAcceptCalls", 1); }
    bool SetAnswerAcceptCalls(int kind, int v) { return SetKindInt(kind, "AnswerAcceptCalls", v); }
    int GetAnswerSameSettings(int kind) const { return GetKindInt(kind, "AnswerSameSettings", 1); }
    bool SetAnswerSameSettings(int kind, int v) { return SetKindInt(kind, "AnswerSameSettings", v); }
    // The answer coding: Internet answers with Opus music in stereo, ISDN
    // with the caller's values (-1); Network and Multicast with MPEG Layer II.
    int GetAnswerCodingType(int kind) const {
        return GetKindInt(kind, "Answer-CodingType", kind == DK_INTERNET ? 97 : kind == DK_ISDN ? -1 : 32);
    }
    bool SetAnswerCodingType(int kind, int v) { return SetKindInt(kind, "Answer-CodingType", v); }
    int GetAnswerCodingRate(int kind) const {
        return GetKindInt(kind, "Answer-CodingRate", kind == DK_INTERNET ? 80000 : 192000);
    }
    bool SetAnswerCodingRate(int kind, int v) { return SetKindInt(kind, "Answer-CodingRate", v); }
    int GetAnswerSamplerate(int kind) const {
        return GetKindInt(kind, "Answer-Samplerate", kind == DK_ISDN ? -1 : 48000);
    }
    bool SetAnswerSamplerate(int kind, int v) { return SetKindInt(kind, "Answer-Samplerate", v); }
    int GetAnswerDeviceMode(int kind) const {
        return GetKindInt(kind, "Answer-DeviceMode", kind == DK_INTERNET ? 20 : kind == DK_ISDN ? -1 : 10);
    }
    bool SetAnswerDeviceMode(int kind, int v) { return SetKindInt(kind, "Answer-DeviceMode", v); }

    // --- INet ---
    int GetINetGlobalID() const { return GetInt("INet", "GlobalID", 0); }
    bool SetINetGlobalID(int v) { return SetInt("INet", "GlobalID", v); }
    int GetINetAnswerForceMono() const { return GetInt("INet", "AnswerForceMono", 0); }
    bool SetINetAnswerForceMono(int v) { return SetInt("INet", "AnswerForceMono", v); }
    // The pass phrase whose digest keys the control messages of every call.
    // Both ends of a call must use the same one.
    std::string GetINetStreamPassPhrase() const {
        return GetString("INet", "StreamPassPhrase", "Harbour Link");
    }
    bool SetINetStreamPassPhrase(std::string_view v) { return SetString("INet", "StreamPassPhrase", v); }
    // 0 sends audio the way peers that cut coded frames across datagrams do
    // (kept for testing against them); 1, the default, keeps frames whole.
    int GetINetAlignFrames() const { return GetInt("INet", "AlignFrames", 1); }
    bool SetINetAlignFrames(int v) { return SetInt("INet", "AlignFrames", v); }
    // 0 leaves UPnP gateways alone: no gateway search and no port mapping
    // (the reachability tests still run). 1, the default, maps the port.
    int GetINetPortMapping() const { return GetInt("INet", "PortMapping", 1); }
    bool SetINetPortMapping(int v) { return SetInt("INet", "PortMapping", v); }

    // --- Servers (the Shared Directory and its services) ---
    // The directory server used until the directory client has chosen one.
    std::string GetServersDirectoryServer() const {
        return GetString("Servers", "DirectoryServer", "localhost");
    }
    bool SetServersDirectoryServer(std::string_view v) { return SetString("Servers", "DirectoryServer", v); }
    // The version server: only its address is used, as part of the keys below.
    std::string GetServersVersionServer() const { return GetString("Servers", "VersionServer", "localhost"); }
    bool SetServersVersionServer(std::string_view v) { return SetString("Servers", "VersionServer", v); }
    // The two key words (4 characters each) that, followed by the version
    // server's address, key the rendezvous and public-address datagrams and
    // the directory conversation. They must match the servers' own.
    std::string GetServersServerKeyWord() const { return GetString("Servers", "ServerKeyWord", "Tern"); }
    bool SetServersServerKeyWord(std::string_view v) { return SetString("Servers", "ServerKeyWord", v); }
    // The directory server's TCP port; codecs in the field use 3435, other
    // values serve tests and private servers.
    int GetServersDirectoryPort() const { return GetInt("Servers", "DirectoryPort", 3435); }
    bool SetServersDirectoryPort(int v) { return SetInt("Servers", "DirectoryPort", v); }
    std::string GetServersDirectoryKeyWord() const {
        return GetString("Servers", "DirectoryKeyWord", "Skua");
    }
    bool SetServersDirectoryKeyWord(std::string_view v) {
        return SetString("Servers", "DirectoryKeyWord", v);
    }

    // --- ISDN ---
    int GetIsdnEnableTwoChannelG722() const { return GetInt("ISDN", "EnableTwoChannelG722", 0); }
    bool SetIsdnEnableTwoChannelG722(int v) { return SetInt("ISDN", "EnableTwoChannelG722", v); }
    int GetIsdnG711Type() const { return GetInt("ISDN", "G711Type", 2); }
    bool SetIsdnG711Type(int v) { return SetInt("ISDN", "G711Type", v); }
    // "MSN-<line>" (only ever written).
    bool SetIsdnMsn(int line, std::string_view number);
    bool SetIsdnAnswerAcceptVoice(int v) { return SetInt("ISDN", "AnswerAcceptVoice", v); }
    bool SetIsdnAnswerCh2WhenCh1NotFramed(int v) { return SetInt("ISDN", "AnswerCh2WhenCh1NotFramed", v); }

    // --- RIP (remote control) ---
    // 0 turns the remote-control listener off.
    int GetRipEnable() const { return GetInt("RIP", "Enable", 1); }
    bool SetRipEnable(int v) { return SetInt("RIP", "Enable", v); }
    // The local IPv4 address it listens on. The protocol has no login: any
    // address but a loopback one lets other machines drive the codec.
    std::string GetRipAddress() const { return GetString("RIP", "Address", "127.0.0.1"); }
    bool SetRipAddress(std::string_view v) { return SetString("RIP", "Address", v); }
    // The TCP port; 0 lets the system pick a free one (tests).
    int GetRipPortNumber() const { return GetInt("RIP", "PortNumber", 3436); }
    bool SetRipPortNumber(int v) { return SetInt("RIP", "PortNumber", v); }
    // Non-zero writes the trace log "Kestrel RIP.Log" in the current folder.
    int GetRipTrace() const { return GetInt("RIP", "Trace", 0); }
    bool SetRipTrace(int v) { return SetInt("RIP", "Trace", v); }

    // --- Audio ---
    int GetAudioEnableSRC() const { return GetInt("Audio", "EnableSRC", 1); }
    bool SetAudioEnableSRC(int v) { return SetInt("Audio", "EnableSRC", v); }
    // Non-zero: the sample-rate converter uses its high-quality resampler.
    int GetAudioHighQualitySRC() const { return GetInt("Audio", "HighQualitySRC", 0); }
    bool SetAudioHighQualitySRC(int v) { return SetInt("Audio", "HighQualitySRC", v); }
    // How every kind of output holds its queue: "marks" (the default) between
    // fixed marks by single-frame corrections, "adaptive" at the measured
    // arrival jitter by resampling (docs/audio.md).
    std::string GetAudioPlayout() const { return GetString("Audio", "Playout", "marks"); }
    bool SetAudioPlayout(std::string_view v) { return SetString("Audio", "Playout", v); }
    int GetAudioMonoMix() const { return GetInt("Audio", "MonoMix", 0); }
    bool SetAudioMonoMix(int v) { return SetInt("Audio", "MonoMix", v); }
    int GetAudioInterface() const { return GetInt("Audio", "Interface", 0); }
    bool SetAudioInterface(int v) { return SetInt("Audio", "Interface", v); }
    int GetAudioUseASIO() const { return GetInt("Audio", "UseASIO", 0); }
    bool SetAudioUseASIO(int v) { return SetInt("Audio", "UseASIO", v); }
    // The interface kind in use: "Interface" when set, otherwise 2 (ASIO)
    // when the older "UseASIO" is set and 3 (shared-mode endpoints) when not.
    int GetAudioInterfaceKind() const;
    int GetAudioInputBoost() const { return GetInt("Audio", "InputBoost", 0); }
    bool SetAudioInputBoost(int v) { return SetInt("Audio", "InputBoost", v); }
    int GetAudioOutputBoost() const { return GetInt("Audio", "OutputBoost", 0); }
    bool SetAudioOutputBoost(int v) { return SetInt("Audio", "OutputBoost", v); }

    // --- ASIO ---
    int GetAsioBlockTime() const { return GetInt("ASIO", "BlockTime", 4); }
    bool SetAsioBlockTime(int v) { return SetInt("ASIO", "BlockTime", v); }
    int GetAsioCard() const { return GetInt("ASIO", "Card", 0); }
    bool SetAsioCard(int v) { return SetInt("ASIO", "Card", v); }
    int GetAsioOutput() const { return GetInt("ASIO", "Output", 0); }
    bool SetAsioOutput(int v) { return SetInt("ASIO", "Output", v); }
    int GetAsioInput() const { return GetInt("ASIO", "Input", 0); }
    bool SetAsioInput(int v) { return SetInt("ASIO", "Input", v); }

    // --- JACK (the servers behind the ASIO kind) ---
    // Servers besides the default one, by name, separated by commas.
    std::string GetJackServers() const { return GetString("JACK", "Servers", ""); }
    bool SetJackServers(std::string_view v) { return SetString("JACK", "Servers", v); }
    // Our client's name on the servers (its ports are NAME:in_N, NAME:out_N).
    std::string GetJackClientName() const { return GetString("JACK", "ClientName", "Kestrel"); }
    bool SetJackClientName(std::string_view v) { return SetString("JACK", "ClientName", v); }

    // --- CoreAudio (shared-mode endpoints) ---
    int GetCoreAudioBlockTime() const { return GetInt("CoreAudio", "BlockTime", 3); }
    bool SetCoreAudioBlockTime(int v) { return SetInt("CoreAudio", "BlockTime", v); }
    int GetCoreAudioInput() const { return GetInt("CoreAudio", "Input", 0); }
    bool SetCoreAudioInput(int v) { return SetInt("CoreAudio", "Input", v); }
    int GetCoreAudioOutput() const { return GetInt("CoreAudio", "Output", 0); }
    bool SetCoreAudioOutput(int v) { return SetInt("CoreAudio", "Output", v); }

    // --- Play ---
    int GetPlayBlockTime() const { return GetInt("Play", "BlockTime", 10); }
    bool SetPlayBlockTime(int v) { return SetInt("Play", "BlockTime", v); }
    int GetPlayCard() const { return GetInt("Play", "Card", 0); }
    bool SetPlayCard(int v) { return SetInt("Play", "Card", v); }
    int GetPlayLevel() const { return GetInt("Play", "Level", 0); }
    bool SetPlayLevel(int v) { return SetInt("Play", "Level", v); }

    // --- Rec ---
    int GetRecNumBlocks() const { return GetInt("Rec", "NumBlocks", 10); }
    bool SetRecNumBlocks(int v) { return SetInt("Rec", "NumBlocks", v); }
    int GetRecBlockTime() const { return GetInt("Rec", "BlockTime", 10); }
    bool SetRecBlockTime(int v) { return SetInt("Rec", "BlockTime", v); }
    int GetRecCard() const { return GetInt("Rec", "Card", 0); }
    bool SetRecCard(int v) { return SetInt("Rec", "Card", v); }
    int GetRecInput() const { return GetInt("Rec", "Input", 0); }
    bool SetRecInput(int v) { return SetInt("Rec", "Input", v); }
    int GetRecLevel() const { return GetInt("Rec", "Level", 0); }
    bool SetRecLevel(int v) { return SetInt("Rec", "Level", v); }
    int GetRecMonoMix() const { return GetInt("Rec", "MonoMix", 0); }
    bool SetRecMonoMix(int v) { return SetInt("Rec", "MonoMix", v); }

    // --- Recording (live recording) ---
    int GetRecordingSources() const { return GetInt("Recording", "Sources", 0); }
    bool SetRecordingSources(int v) { return SetInt("Recording", "Sources", v); }
    int GetRecordingNumFiles() const { return GetInt("Recording", "NumFiles", 1); }
    bool SetRecordingNumFiles(int v) { return SetInt("Recording", "NumFiles", v); }
    std::string GetRecordingLocation() const { return GetString("Recording", "Location", "Recordings"); }
    bool SetRecordingLocation(std::string_view v) { return SetString("Recording", "Location", v); }
    int GetRecordingCodingType() const { return GetInt("Recording", "CodingType", 1); }
    bool SetRecordingCodingType(int v) { return SetInt("Recording", "CodingType", v); }
    int GetRecordingCodingRate() const { return GetInt("Recording", "CodingRate", 128000); }
    bool SetRecordingCodingRate(int v) { return SetInt("Recording", "CodingRate", v); }
    int GetRecordingFileType() const { return GetInt("Recording", "FileType", 0); }
    bool SetRecordingFileType(int v) { return SetInt("Recording", "FileType", v); }
    // Non-zero: every call is recorded (without it only on request).
    int GetRecordingAlways() const { return GetInt("Recording", "Always", 0); }
    bool SetRecordingAlways(int v) { return SetInt("Recording", "Always", v); }

    // --- Library ---
    std::string GetLibraryAudioLocation() const { return GetString("Library", "AudioLocation", ".\\"); }
    bool SetLibraryAudioLocation(std::string_view v) { return SetString("Library", "AudioLocation", v); }
    std::string GetLibraryLocation() const { return GetString("Library", "Location", "Library"); }
    bool SetLibraryLocation(std::string_view v) { return SetString("Library", "Location", v); }
    int GetLibrarySelection() const { return GetInt("Library", "Selection", 0); }
    bool SetLibrarySelection(int v) { return SetInt("Library", "Selection", v); }
    int GetLibraryLevel() const { return GetInt("Library", "Level", 0); }
    bool SetLibraryLevel(int v) { return SetInt("Library", "Level", v); }
    int GetLibraryMicOn() const { return GetInt("Library", "MicOn", 0); }
    bool SetLibraryMicOn(int v) { return SetInt("Library", "MicOn", v); }

    // --- MiniISDN ---
    int GetMiniIsdnEnabled() const { return GetInt("MiniISDN", "Enabled", 0); }
    bool SetMiniIsdnEnabled(int v) { return SetInt("MiniISDN", "Enabled", v); }
    std::string GetMiniIsdnG711Number() const { return GetString("MiniISDN", "G711Number", ""); }
    bool SetMiniIsdnG711Number(std::string_view v) { return SetString("MiniISDN", "G711Number", v); }
    std::string GetMiniIsdnG722Number() const { return GetString("MiniISDN", "G722Number", ""); }
    bool SetMiniIsdnG722Number(std::string_view v) { return SetString("MiniISDN", "G722Number", v); }
    // "Mp2Number-<index>".
    std::string GetMiniIsdnMp2Number(int index) const;
    bool SetMiniIsdnMp2Number(int index, std::string_view v);

    // --- Debug ---
    int GetDebugXPos() const { return GetInt("Debug", "XPos", 100); }
    bool SetDebugXPos(int v) { return SetInt("Debug", "XPos", v); }
    int GetDebugYPos() const { return GetInt("Debug", "YPos", 100); }
    bool SetDebugYPos(int v) { return SetInt("Debug", "YPos", v); }

    // --- Vista ---
    int GetVistaDisableWAVE() const { return GetInt("Vista", "DisableWAVE", 0); }
    bool SetVistaDisableWAVE(int v) { return SetInt("Vista", "DisableWAVE", v); }

    // --- Main ---
    int GetMainNoSplash() const { return GetInt("Main", "NoSplash", 0); }
    bool SetMainNoSplash(int v) { return SetInt("Main", "NoSplash", v); }
    int GetMainNoMenuFlash() const { return GetInt("Main", "NoMenuFlash", 0); }
    bool SetMainNoMenuFlash(int v) { return SetInt("Main", "NoMenuFlash", v); }
    int GetMainStartDelay() const { return GetInt("Main", "StartDelay", 0); }
    bool SetMainStartDelay(int v) { return SetInt("Main", "StartDelay", v); }
    int GetMainAutoDial() const { return GetInt("Main", "AutoDial", 0); }
    bool SetMainAutoDial(int v) { return SetInt("Main", "AutoDial", v); }
    int GetMainAutoDialType() const { return GetInt("Main", "AutoDialType", 0); }
    bool SetMainAutoDialType(int v) { return SetInt("Main", "AutoDialType", v); }
    std::string GetMainAutoDialName() const { return GetString("Main", "AutoDialName", ""); }
    bool SetMainAutoDialName(std::string_view v) { return SetString("Main", "AutoDialName", v); }
    std::string GetMainLanguage() const { return GetString("Main", "Language", ""); }
    bool SetMainLanguage(std::string_view v) { return SetString("Main", "Language", v); }
    // The word whose digest is the key of enciphered language files.
    std::string GetMainLanguageKeyWord() const { return GetString("Main", "LanguageKeyWord", "KestrelWing"); }
    bool SetMainLanguageKeyWord(std::string_view v) { return SetString("Main", "LanguageKeyWord", v); }
    int GetMainFastCPU() const { return GetInt("Main", "FastCPU", -1); }
    bool SetMainFastCPU(int v) { return SetInt("Main", "FastCPU", v); }
    int GetMainLibrary() const { return GetInt("Main", "Library", 0); }
    bool SetMainLibrary(int v) { return SetInt("Main", "Library", v); }
    std::string GetMainIDString() const { return GetString("Main", "IDString", ""); }
    bool SetMainIDString(std::string_view v) { return SetString("Main", "IDString", v); }
    std::string GetMainPhoneFile() const { return GetString("Main", "PhoneFile", "My Phonebook.Pb"); }
    bool SetMainPhoneFile(std::string_view v) { return SetString("Main", "PhoneFile", v); }
    int GetMainPage() const { return GetInt("Main", "Page", 0); }
    bool SetMainPage(int v) { return SetInt("Main", "Page", v); }
    int GetMainXPos() const { return GetInt("Main", "XPos", 100); }
    bool SetMainXPos(int v) { return SetInt("Main", "XPos", v); }
    int GetMainYPos() const { return GetInt("Main", "YPos", 100); }
    bool SetMainYPos(int v) { return SetInt("Main", "YPos", v); }
    // The window's size; 0 until it has been closed once.
    int GetMainWidth() const { return GetInt("Main", "Width", 0); }
    bool SetMainWidth(int v) { return SetInt("Main", "Width", v); }
    int GetMainHeight() const { return GetInt("Main", "Height", 0); }
    bool SetMainHeight(int v) { return SetInt("Main", "Height", v); }
    int GetMainOnTop() const { return GetInt("Main", "OnTop", 0); }
    bool SetMainOnTop(int v) { return SetInt("Main", "OnTop", v); }

    // --- Options ---
    int GetOptionsTrace() const { return GetInt("Options", "Trace", 0); }
    bool SetOptionsTrace(int v) { return SetInt("Options", "Trace", v); }
    // Position of the options window (only ever written).
    bool SetOptionsXPos(int v) { return SetInt("Options", "XPos", v); }
    bool SetOptionsYPos(int v) { return SetInt("Options", "YPos", v); }

private:
    int GetKindInt(int kind, const char* key, int def) const;
    bool SetKindInt(int kind, const char* key, int value);
    std::string GetKindString(int kind, const char* key, std::string_view def) const;
    bool SetKindString(int kind, const char* key, std::string_view text);
    void SetError(std::string text) const;

    std::string path_;
    mutable std::string error_;  // guarded by the store's mutex
};

}  // namespace kestrel
