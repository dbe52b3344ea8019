#include "sim/report/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/script/error.h"

namespace sim {

std::string printable_name(const std::string &path)
{
	std::string o;
	for (char c : path)
		o += c == '\0' ? std::string("\\0") : std::string(1, c);
	return o;
}

OutputFile::~OutputFile()
{
	if (fd_ >= 0)
		close(fd_);
}

bool OutputFile::open(const std::string &path, std::string *err)
{
	path_ = path;
	// The system takes a name up to its first NUL: the rest would be
	// dropped without a word, and another file written.
	if (path.find('\0') != std::string::npos) {
		*err = "cannot write " + printable_name(path) + ": the name holds a NUL byte";
		return false;
	}
	// Non-blocking only for the open: a FIFO without a reader is refused
	// (ENXIO) instead of waiting for one. A file that is not there is made
	// with O_EXCL, so that discard() knows it as its own.
	const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
	created_ = false;
	fd_ = ::open(path.c_str(), flags);
	for (int tries = 0; fd_ < 0 && errno == ENOENT && tries < 2; tries++) {
		fd_ = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
		created_ = fd_ >= 0;
		if (fd_ < 0 && errno == EEXIST)
			fd_ = ::open(path.c_str(), flags); // made meanwhile by another
	}
	if (fd_ < 0) {
		if (errno == ELOOP)
			*err = "cannot write " + path + ": it is a symbolic link";
		else
			*err = "cannot write " + path + ": " + std::strerror(errno);
		return false;
	}
	int fl = fcntl(fd_, F_GETFL);
	if (fl >= 0)
		fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
	return true;
}

bool OutputFile::write(const std::string &bytes, std::string *err)
{
	struct stat st {};
	bool ok = fd_ >= 0 && fstat(fd_, &st) == 0 &&
		  (!S_ISREG(st.st_mode) || ftruncate(fd_, 0) == 0);
	for (size_t done = 0; ok && done < bytes.size();) {
		ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		ok = n > 0;
		if (ok)
			done += static_cast<size_t>(n);
	}
	int saved = errno;
	if (fd_ >= 0 && close(fd_) != 0 && ok) {
		ok = false;
		saved = errno;
	}
	fd_ = -1;
	created_ = false;
	if (!ok)
		*err = "cannot write " + path_ + ": " + std::strerror(saved ? saved : EIO);
	return ok;
}

void OutputFile::discard()
{
	if (fd_ < 0)
		return;
	struct stat mine {};
	struct stat there {};
	if (created_ && fstat(fd_, &mine) == 0 && mine.st_size == 0 &&
	    lstat(path_.c_str(), &there) == 0 && there.st_dev == mine.st_dev &&
	    there.st_ino == mine.st_ino)
		unlink(path_.c_str());
	close(fd_);
	fd_ = -1;
	created_ = false;
}

void write_output_file(const std::string &path, const std::string &bytes, const std::string &what)
{
	OutputFile f;
	std::string err;
	if (!f.open(path, &err) || !f.write(bytes, &err))
		throw ScriptError(what + ": " + err);
}

} // namespace sim
