// The six steps of an update run and the state they share.
//
// The main dialog derives from this class, so the steps are member
// operations of the dialog and these members are the dialog's run state.
// Each step returns 0 or the run's result code.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cabsign/content_digest.h"
#include "ini/ini_file.h"
#include "update/install_transaction.h"

enum UpdateResult : int {
    UPDATE_OK = 0,
    UPDATE_BAD_PACKAGE = 1,
    UPDATE_ERROR = -1,
};

class CUpdateSteps {
  public:
    CUpdateSteps();
    virtual ~CUpdateSteps();

    int UnpackPackage();       // cabinet -> extraction folder
    int LocatePackageRoot();   // package top folder and manifest path
    int LoadManifest();        // manifest -> file table
    int BackupTargets();       // journal written, new files staged, old ones moved aside
    int InstallFiles();        // new files in place and committed, or the old ones put back
    int RegisterAndCleanUp();  // registration started, backups, package and folder removed

    // Run state, named as the dialog's members.
    std::string m_szSystemDir;  // stands for the Windows system folder
    CIniFile m_manifest;
    uint32_t m_tStart = 0;         // seconds since 1970, when the run began
    std::string m_szManifestName;  // at most 99 characters
    std::string m_strManifestPath;
    std::string m_strPackageRoot;  // without trailing separator
    int m_nFileCount = 0;
    std::string m_szClientExe;
    std::string m_szInstallDir;  // without trailing separator
    std::string m_strClientDir;  // the client's folder: journal, DownTemp/, the installation
    std::vector<std::string> m_packageCabinets;  // every cabinet of the package's set
    // A signed package: the unpacked files are checked again when staged,
    // against the digests of what the unpacking wrote, by the file's path
    // below the extraction folder (ASCII-folded, as Windows compares names).
    bool m_checkUnpacked = false;
    std::map<std::string, cabsign::ContentDigest> m_unpackedDigests;
    // The digest the unpacking took of the file at `fullPath`, or nullptr
    // when it wrote no such file.
    const cabsign::ContentDigest* UnpackedDigest(const std::string& fullPath) const;

  private:
    void ReportInstallFailure(const install::Failure& failure);
    int AbandonInstall();
    bool EnoughSpaceFor(uint64_t unpackedBytes, uint64_t fileCount);

    std::unique_ptr<install::Transaction> m_transaction;  // from BackupTargets to the clean-up
};
