/*
 * Makes keys and certificates by running the openssl command, one process for each step. The
 * TestCa constructor writes the CA's key and certificate and the small database that "openssl ca"
 * works from; Issue then makes a key and a request and has the CA sign it. SelfSigned needs no CA.
 * Any step that fails throws with its command line.
 */
#include "tools/sippeers/test_ca.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace sippeers {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// Runs openssl with `args`, its output dropped; throws when it fails.
void Openssl(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(kOpenssl)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Done after the fork, so the test's own output is left alone.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(kOpenssl, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal counts as failure too, as does the 127 from a program that could not be run.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string cmd = "openssl";
    for (const auto& a : args) cmd += " " + a;
    throw std::runtime_error("failed: " + cmd);
  }
}

std::string AltNames(const std::string& host) {
  in_addr a{};
  std::string names = "subjectAltName=DNS:" + host;
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) names += ",IP:" + host;
  return names;
}

// -nodes leaves the key unencrypted; otherwise openssl would ask for a passphrase.
const std::vector<std::string> kKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

TestCa::TestCa(const std::string& dir, const std::string& name) : dir_(dir + "/ca-" + name) {
  mkdir(dir_.c_str(), 0700);
  cert_ = dir_ + "/ca.pem";
  key_ = dir_ + "/ca.key";
  std::vector<std::string> args{"req", "-x509"};
  args.insert(args.end(), kKey.begin(), kKey.end());
  args.insert(args.end(), {"-keyout", key_, "-out", cert_, "-days", "30", "-subj", "/CN=Test CA " + name,
                           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"});
  Openssl(args);
  // "openssl ca" expects its database to exist, even if empty, and a serial number in hex to start
  // from.
  std::ofstream(dir_ + "/index.txt");
  std::ofstream(dir_ + "/serial") << "1000\n";
  // copy_extensions carries the request's subjectAltName into the certificate, where it would
  // otherwise be dropped. unique_subject = no lets one host be issued several certificates.
  std::ofstream(dir_ + "/ca.cnf") << "[ca]\ndefault_ca = test\n[test]\ndir = " << dir_
                                  << "\ndatabase = " << dir_ << "/index.txt\nnew_certs_dir = " << dir_
                                  << "\nserial = " << dir_ << "/serial\ncertificate = " << cert_
                                  << "\nprivate_key = " << key_
                                  << "\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                                     "unique_subject = no\n[any]\ncommonName = supplied\n";
}

Issued TestCa::Issue(const std::string& host, bool expired) {
  // The counter gives each certificate its own files (server1, server2), so earlier ones stay
  // usable.
  const std::string base = dir_ + "/server" + std::to_string(++issued_);
  Issued out{base + ".pem", base + ".key"};
  std::vector<std::string> req{"req", "-new"};
  req.insert(req.end(), kKey.begin(), kKey.end());
  req.insert(req.end(), {"-keyout", out.key, "-out", base + ".csr", "-subj", "/CN=" + host, "-addext",
                         AltNames(host)});
  Openssl(req);
  std::vector<std::string> sign{"ca", "-batch", "-notext", "-config", dir_ + "/ca.cnf", "-in", base + ".csr",
                                "-out", out.cert};
  // Only the server's certificate is out of date; the CA's is still valid, so expiry is the one
  // thing wrong with the chain.
  if (expired) sign.insert(sign.end(), {"-startdate", "20200101000000Z", "-enddate", "20200131000000Z"});
  else sign.insert(sign.end(), {"-days", "30"});
  Openssl(sign);
  return out;
}

// The file names are fixed, so a second call with the same `dir` replaces the first pair.
Issued TestCa::SelfSigned(const std::string& dir, const std::string& host) {
  Issued out{dir + "/self-signed.pem", dir + "/self-signed.key"};
  std::vector<std::string> args{"req", "-x509"};
  args.insert(args.end(), kKey.begin(), kKey.end());
  args.insert(args.end(),
              {"-keyout", out.key, "-out", out.cert, "-days", "30", "-subj", "/CN=" + host, "-addext", AltNames(host)});
  Openssl(args);
  return out;
}

}  // namespace sippeers
