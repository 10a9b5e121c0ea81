#pragma once
// Upload of one file to an SSH server through the system's OpenSSH scp, run with an argument
// list (no shell), without a terminal, with the data folder's own known_hosts (a new server's
// key is recorded, a changed one refused) and either a key file or a password. The password
// reaches scp through the askpass mechanism: scp starts this program again with a marker in
// its environment, and askpassMode() answers the prompt.
#include <string>

#include "common/error.h"
#include "storage/types.h"

namespace zozuv {

// The path of an SSH tool ("scp"), or empty when none is installed.
std::string findSSHTool(const std::string& tool);

// Uses b.host, b.port (0 = 22), b.user, b.password (protected form), b.remote_dir (which must
// exist) and b.key_file.
Status sftpUpload(const std::string& local, const std::string& remoteName, const BackupCfg& b);

// The last non-empty line of a text, trimmed.
std::string lastLine(std::string_view text);

// Where scp keeps the host keys it has seen; set once at start before any upload.
void setKnownHostsPath(const std::string& path);
// The program that scp starts to answer a password prompt: this executable unless set
// (tests point it at the program itself).
void setAskpassProgram(const std::string& path);

// Called first thing at start: true when this process was started by ssh to answer a prompt,
// which it has then answered on standard output; the process must end at once.
bool askpassMode();

}  // namespace zozuv
