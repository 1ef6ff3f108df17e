// Texts the update run shows, in the product's language.
#pragma once

#include <string>

namespace texts {

inline constexpr char kRestoreFailed[] =
    "自动更新时发生了错误,原来的程序已经不能使用，请下载完整的安装文件！";

inline std::string CannotUpdate(const std::string& target, const std::string& blockingApp) {
    return "文件" + target + "无法更新,如果" + blockingApp + "正在运行,请先关闭!";
}

inline std::string CopyFailed(const std::string& source, const std::string& target) {
    return "更新文件失败:文件【" + source + "】覆盖【" + target + "】失败!";
}

// Our own texts for a full disk: before extracting, while extracting and
// while installing.
inline std::string NotEnoughSpace(const std::string& folder, unsigned long long neededMb,
                                  unsigned long long freeMb) {
    return "磁盘空间不足,无法安装更新:" + folder + "所在的磁盘需要" + std::to_string(neededMb) +
           "MB可用空间,现在只有" + std::to_string(freeMb) + "MB,请释放空间后重试!";
}

inline std::string DiskFullWhileExtracting(const std::string& cabinet) {
    return "磁盘空间不足,解压下载的文件【" + cabinet + "】失败,请释放空间后重试!";
}

inline std::string DiskFullWhileInstalling(const std::string& target) {
    return "磁盘空间不足,更新文件【" + target + "】失败,请释放空间后重试!";
}

}  // namespace texts
