#pragma once
// Upload of one file to an FTP server (RFC 959, plain, passive data connections: EPSV, then
// PASV), into a directory made when missing. The file goes up under name + ".part" and is
// renamed when the server has confirmed it, so an interrupted transfer never leaves a
// truncated archive under an archive's name; nothing on the server is ever deleted.
#include <string>

#include "common/error.h"
#include "storage/types.h"

namespace zozuv {

// Uses b.host, b.port (0 = 21), b.user ("anonymous" when empty), b.password (protected form)
// and b.remote_dir. Every failure is a Persian message that names the step.
Status ftpUpload(const std::string& local, const std::string& remoteName, const BackupCfg& b);

}  // namespace zozuv
