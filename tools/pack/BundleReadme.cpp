/*
 * Produces the README text placed in a bundle. It starts with a title naming the target version,
 * then a table of the bundle's files and a section on who signed the bundle, which differs with
 * and without a signing key id. Fixed instructions for checking and running the program follow,
 * and the package summary from FormatSummary closes the text as an indented block. ReleaseName
 * supplies the version text used in the title and the first paragraph.
 */
#include "pack/BundleReadme.h"

#include <optional>
#include <sstream>

#include "release/TextFormat.h"

namespace packing {

namespace {

// Adds four spaces before each line and ends every line with a newline, including a last line that
// had none. For example, "a\nb" gives "    a\n    b\n", and an empty text gives an empty result.
std::string Indented(const std::string& text) {
    std::istringstream lines(text);
    std::ostringstream out;
    for (std::string line; std::getline(lines, line);) out << "    " << line << "\n";
    return out.str();
}

std::string ReleaseName(const PackageSummary& summary) {
    const auto& version = summary.record.TargetVersion;
    // TargetVersion is a fixed array of four chars with no terminator of its own, so it is copied
    // by length, then cut at the first NUL. With no NUL, find returns npos and substr keeps all
    // four chars.
    std::string text(version.begin(), version.end());
    text = text.substr(0, text.find('\0'));
    // An all-zero version leaves empty text and gets a fixed placeholder; any other text passes
    // through Printable before it goes into the README.
    return text.empty() ? std::string("(no target version)") : Printable(text);
}

}  // namespace

std::string BundleReadme(const PackageSummary& summary, const std::optional<std::string>& signingKeyId) {
    std::ostringstream out;
    const std::string release = ReleaseName(summary);
    const std::string title = "Mavrek: firmware " + release + " for optical disc drives";
    // The underline has one '=' per char of the title: a title of n chars gets n.
    out << title << "\n" << std::string(title.size(), '=') << "\n\n";
    // The file table, and its "three files above", follow the order in which MakeBundle adds
    // program, library, README and SHA256SUMS. The signature row comes from the branch below.
    out << R"(This folder holds Mavrek, a program that updates the firmware of DVD writers, with one
firmware release packed into it (target version )" << release << R"(, details at the end).

Files
-----
    mavrek              the program, with the firmware inside
    wnaspi32.so         its drive access library (Linux SCSI generic devices, /dev/sg*)
    README.txt          this text
    SHA256SUMS          checksums of the three files above
)";
    // Both the signature row and the section after it name the same key id. Without an id, the
    // README describes the signature as something the publisher may add afterwards.
    if (signingKeyId) {
        out << "    SHA256SUMS.minisig  the signature of SHA256SUMS by the publisher's key " << *signingKeyId << R"(

Who made this bundle
--------------------
SHA256SUMS.minisig signs SHA256SUMS with the minisign key whose id is )"
            << *signingKeyId << R"(.
Get the publisher's public key (KEY.pub below) from the publisher, not from this folder; the
first line of a key file ends in its id. A changed file, a changed checksum or a signature by
another key fails the checks below.
)";
    } else {
        out << R"(    SHA256SUMS.minisig  when there is one: the signature of SHA256SUMS

Who made this bundle
--------------------
The packing tool did not sign this bundle. Its publisher may have signed it with minisign
afterwards: then this folder holds SHA256SUMS.minisig, and the checks below need the
publisher's public key (KEY.pub), from the publisher, not from this folder. Without
SHA256SUMS.minisig nothing proves who made the bundle: SHA256SUMS catches a damaged download,
not a changed bundle, as whoever changes a file can change its checksum too; the installed
mavrek refuses such a bundle unless it is given --allow-unsigned.
)";
    }
    // From here the text is the same for every bundle, up to the summary that closes it.
    out << R"(
What the program does
---------------------
At start it lists the CD/DVD drives it finds and decides which of them this firmware fits.
Nothing is written to a drive before you choose to update. The update flashes every fitting
drive in turn, waits for each drive to restart, shows its new firmware version and reports.
Every update run, successful or not, ends the program. It may ask before installing a version
older than, or the same as, the one a drive has.

Do not switch the computer off, unplug a drive or use it in another program while an update
runs: a drive whose update is cut short may not start again.

Access to the drives
--------------------
The program reaches drives through /dev/sg* and must open them for reading and writing. Run it
as root (sudo mavrek ...), or be a member of the group that owns those devices:

    ls -l /dev/sg*                  # the group is shown after the owner, often "cdrom"
    sudo usermod -aG cdrom "$USER"  # then log out and in again

When there is no /dev/sg* at all, load the SCSI generic driver: sudo modprobe sg
When the program says "Initialize ASPI fail or No device is attached!", one of these two is
the cause; running it from a terminal shows which.

Updating, way 1: with Mavrek installed (Debian package mavrek)
---------------------------------------------------------------
The installed program reads the firmware out of this bundle as data; it runs nothing from it.
Put the publisher's public key into /etc/mavrek/trusted-keys/ (owned by root, writable by
nobody else; a key file there that others could change is ignored, with a line saying so).
BUNDLE is this folder, or the .tar.gz it came in:

    sudo install -D -m 644 KEY.pub /etc/mavrek/trusted-keys/KEY.pub
    mavrek --release BUNDLE                     # the window
    mavrek --release BUNDLE --headless --yes    # from a terminal

--key KEY.pub trusts that key for one run instead. Before any drive is touched it checks the
signature, every checksum and the firmware inside; a bundle that fails (unsigned, signed by a
key it does not trust, a signature or checksum that does not match) is refused with the
reason, nothing is sent to any drive, and a headless run ends with exit code 2.

Updating, way 2: the program in this folder, after checking it
---------------------------------------------------------------
In this folder, with the publisher's public key KEY.pub (Debian package minisign):

    minisign -Vm SHA256SUMS -p KEY.pub && sha256sum -c SHA256SUMS

minisign prints the trusted comment, which names the release; every checksum line must end in
"OK". Do not run the program when either check fails. Keep wnaspi32.so beside mavrek: the
program loads its drive access library only from its own folder. A symbolic link to mavrek
(for example in ~/bin) works. Then:

    ./mavrek                    # the window: it shows the drives and the target version;
                                # press Update and answer its questions
    ./mavrek --headless --yes   # from a terminal, no display needed

The headless mode
-----------------
--yes answers the question about administrator rights; --allow-reinstall and --allow-older
allow installing the same or an older version; every other question is answered No. Each
message the window would show is printed as one line. Exit codes: 0 every fitting drive was
updated; 1 an update started and failed or was refused; 2 nothing was updated; 3 flashed, but a
drive still reports its old revision (restart the computer and check it); 64 bad command line.
mavrek --help explains the flags.

Logs
----
Every run writes a log of the drives found, the commands sent and the messages shown to
~/.local/state/mavrek/ ($XDG_STATE_HOME/mavrek/ when that is set), and one line per drive
updated to history.jsonl in the same folder (mavrek --history shows it). When an update
fails, keep the log of that run and send it to whoever gave you this bundle.

The firmware release in this program
------------------------------------
)";
    // The summary sits under the heading that ends the raw text above, shifted four spaces by
    // Indented.
    out << Indented(FormatSummary(summary));
    return out.str();
}

}  // namespace packing
