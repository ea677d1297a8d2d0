// coffrix's command line read: the options, their checks, and the job
// they ask for, handed to the headless run (ui/HeadlessRun.h).
#include "ui/CommandLine.h"
#include "jobs/FormatTraits.h"
#include "jobs/JobSeeds.h"
#include "ui/PasswordInput.h"


#include <QCommandLineParser>
#include <QFile>

#include <cstdio>

namespace coffrix {

// Decodes each argument with the local file-name encoding. When encoding that text again does not
// give back the same bytes, the parser is handed a key in its place. The key is a lone surrogate
// followed by the argument's index. The exact bytes are kept under that key, so that Bytes can
// return them after parsing.
RawArguments::RawArguments(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        QString text = QFile::decodeName(raw);
        // This round trip tells whether the decoded text would still name the same file. If the
        // encoding cannot represent the bytes, they come back different and the text would point
        // somewhere else.
        if (QFile::encodeName(text) != raw) {
            // A lone surrogate never comes out of decoding, so this stand-in
            // cannot be mistaken for a real argument. In "--name=value" only
            // the value is stood in for, so that the option is still seen.
            QString option;
            QByteArray value = raw;
            const qsizetype equals = raw.indexOf('=');
            // equals > 2 needs at least one character of name after "--", so "--=x" is keyed
            // whole. For "--output=" followed by bad bytes, equals is 8, name is "--output=" and
            // value is everything after it.
            if (raw.startsWith("--") && equals > 2) {
                const QByteArray name = raw.left(equals + 1);
                // The option part is kept as text only if it survives the round trip itself.
                // Otherwise the whole argument, option and all, goes under the key.
                if (QFile::encodeName(QFile::decodeName(name)) == name) {
                    option = QFile::decodeName(name);
                    value = raw.mid(equals + 1);
                }
            }
            // The index makes each key different, so two undecodable arguments never overwrite
            // each other's entry in the hash.
            const QString standIn = QString(QChar(0xD800)) + QString::number(i);
            undecodable_.insert(standIn, value);
            text = option + standIn;
        }
        texts_ << text;
    }
}

// If the parser returned one of the keys made in the constructor, the stored bytes come back. Any
// other text is encoded again, which for arguments that passed the round trip gives their original
// bytes.
QByteArray RawArguments::Bytes(const QString& parsed) const
{
    const auto raw = undecodable_.constFind(parsed);
    return raw != undecodable_.constEnd() ? *raw : QFile::encodeName(parsed);
}

// Hands FormatNamed the UTF-8 bytes as pointer and length. Which names are accepted is decided
// there.
std::optional<FileFormat> ParseFormat(const QString& text)
{
    const QByteArray name = text.toUtf8();
    return FormatNamed({name.constData(), static_cast<std::size_t>(name.size())});
}

// Exactly one colon is accepted. "3:256" gives 3 passes and 256 << 20 bytes. "3", "3:256:1" or a
// part that is not a number give nothing.
std::optional<StrongCost> ParseCost(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    bool opsRead = false, mibRead = false;
    const uint ops = parts[0].toUInt(&opsRead);
    const qulonglong mib = parts[1].toULongLong(&mibRead);
    // MiB is bounded by the largest allowed memory limit before the shift, so the shift by 20
    // cannot overflow for a huge number. CostAllowed then judges the pair as a whole.
    if (!opsRead || !mibRead || mib > (kStrongMostCost.memlimit >> 20))
        return std::nullopt;
    const StrongCost cost{ops, static_cast<std::uint64_t>(mib) << 20};
    return CostAllowed(cost) ? std::optional(cost) : std::nullopt;
}

// Works on the raw bytes, before any decoding. Nothing after "--" counts, and "--window" anywhere
// before it chooses the windows at once. Any other argument longer than one character that starts
// with a dash asks for the command line. File names alone, or a lone "-", return false.
bool WantsCommandLine(int argc, char** argv)
{
    bool option = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--")
            break;
        if (arg == "--window")
            return false;
        option = option || (arg.size() > 1 && arg.startsWith('-'));
    }
    return option;
}

// Paths are kept as raw bytes. After "--" every non-empty argument is a path, even "-e". When
// several mode flags are given, the last one wins. A lone "-" is a path, because an option needs
// more than one character.
WindowFiles WindowArguments(int argc, char** argv)
{
    WindowFiles files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--encrypt" || arg == "-e")) {
            files.mode = JobMode::Encrypt;
        } else if (options && (arg == "--decrypt" || arg == "-d")) {
            files.mode = JobMode::Decrypt;
        } else if (options && arg.startsWith('-') && arg.size() > 1) {
            // --window, and what Qt takes for itself.
        } else if (!arg.isEmpty()) {
            files.paths.push_back(arg);
        }
    }
    return files;
}

namespace {

// coffrix's options, as --help lists them.
struct Options {
    // A name list gives the short and the long form. A third argument makes the option take a
    // value, shown under that name in --help.
    QCommandLineOption encrypt{{QStringLiteral("e"), QStringLiteral("encrypt")},
                               QStringLiteral("Encrypt each FILE into FILE.vlt; - reads standard input "
                                              "(with -o).")};
    QCommandLineOption decrypt{{QStringLiteral("d"), QStringLiteral("decrypt")},
                               QStringLiteral("Decrypt each FILE.vlt back to FILE.")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Write the one file's result to OUT instead, keeping the source "
                                             "unless --remove is given; - is standard output."),
                              QStringLiteral("OUT")};
    QCommandLineOption keep{{QStringLiteral("k"), QStringLiteral("keep")},
                            QStringLiteral("Keep the source once its result is in place.")};
    QCommandLineOption remove{QStringLiteral("remove"),
                              QStringLiteral("With -o OUT, remove the source once OUT is in place and checked.")};
    QCommandLineOption progress{QStringLiteral("progress"),
                                QStringLiteral("Show progress on a terminal even when the result goes to "
                                               "standard output.")};
    QCommandLineOption passwordFile{QStringLiteral("password-file"),
                                    QStringLiteral("Read the password from the first line of F."), QStringLiteral("F")};
    QCommandLineOption passwordStdin{QStringLiteral("password-stdin"),
                                     QStringLiteral("Read the password from standard input.")};
    QCommandLineOption replace{QStringLiteral("replace"),
                               QStringLiteral("Replace an existing output file (never done without it).")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("The format to encrypt in: strong (the default) or classic "
                                             "(Coffrix 6's, weaker)."),
                              QStringLiteral("FORMAT")};
    QCommandLineOption maxCost{QStringLiteral("max-cost"),
                               QStringLiteral("Allow strong files whose key costs up to OPS passes over MIB "
                                              "MiB to check (default 4:1024)."),
                               QStringLiteral("OPS:MIB")};
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("Encrypt a file whose name ends in .vlt all the same.")};
    QCommandLineOption leaveOut{QStringLiteral("leave-out-unreadable"),
                                QStringLiteral("Encrypt a folder without what you may not read in it, which "
                                               "stays where it is (without it such a folder is refused).")};
    QCommandLineOption window{QStringLiteral("window"),
                              QStringLiteral("Run the jobs on the FILEs in the windows (file managers' "
                                             "actions), with --encrypt or --decrypt before them.")};
    // Help and version of our own: Qt's add a --help-all about options
    // that only the windows take.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Print this summary and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Print the version and exit.")};

    // Help and version are added as ordinary options rather than through Qt's own helpers, so
    // RunCommandLine has to check for them itself.
    void AddTo(QCommandLineParser& parser) const
    {
        parser.setApplicationDescription(
            QStringLiteral("Protects files with a password.\n\n"
                           "Without options, starts the windows (with FILEs, goes straight to their jobs).\n"
                           "coffrix -e [options] FILE... encrypts, coffrix -d [options] FILE.vlt... decrypts.\n"
                           "--encrypt writes FILE.vlt and removes FILE once the new file has been\n"
                           "checked; --decrypt restores FILE.vlt to FILE, checks it and removes the .vlt.\n"
                           "-k keeps the source. With -o the source is kept unless --remove is given;\n"
                           "with -o - (standard output) or from - (standard input) nothing is removed.\n"
                           "One password serves all the files.\n"
                           "New files are strong (Argon2id, ChaCha20-Poly1305); --format classic\n"
                           "writes the older, weaker format of Coffrix 6 instead.\n"
                           "Exit status: 0 done, 2 wrong password, 1 any other failure."));
        // This order is the order in which --help lists the options.
        parser.addOptions({encrypt, decrypt, output, keep, remove, passwordFile, passwordStdin, replace, format,
                           maxCost, force, leaveOut, progress, window, help, version});
        parser.addPositionalArgument(QStringLiteral("FILE"),
                                     QStringLiteral("The files for the job; alone, files to open in the windows."),
                                     QStringLiteral("[FILE...]"));
    }
};

// The mode, the files and the format and cost options into `job`: what is
// wrong with them, or nothing.
std::optional<QString> ReadFiles(const QCommandLineParser& parser, const Options& o, const RawArguments& args,
                                 HeadlessJob& job)
{
    // Refuses both cases, neither mode and both modes.
    if (parser.isSet(o.encrypt) == parser.isSet(o.decrypt))
        return QStringLiteral("give one of --encrypt (-e) and --decrypt (-d), and the files after it");
    // isSet cannot tell how often an option was given. optionNames repeats a name for each time it
    // appears, so the lambda adds up every name of the option: "-e -e" or "-e --encrypt" count 2.
    const QStringList names = parser.optionNames();
    const auto given = [&](const QCommandLineOption& option) {
        qsizetype times = 0;
        for (const QString& name : option.names())
            times += names.count(name);
        return times;
    };
    if (given(o.encrypt) + given(o.decrypt) > 1)
        return QStringLiteral("give the mode once, and the files after it");
    // values() has one entry for each --password-file given. Two files, or a file together with
    // --password-stdin, are refused.
    if (parser.values(o.passwordFile).size() + (parser.isSet(o.passwordStdin) ? 1 : 0) > 1)
        return QStringLiteral("give the password one way only");
    job.mode = parser.isSet(o.encrypt) ? JobMode::Encrypt : JobMode::Decrypt;
    // Each path goes back through Bytes, so an undecodable name reaches the job byte for byte.
    for (const QString& path : parser.positionalArguments())
        job.paths.push_back(args.Bytes(path));
    if (job.paths.empty())
        return job.mode == JobMode::Encrypt ? QStringLiteral("give the files to encrypt after --encrypt")
                                            : QStringLiteral("give the files to decrypt after --decrypt");
    job.options.replace = parser.isSet(o.replace);
    job.force = parser.isSet(o.force);
    // An argument given as "" survives parsing as a positional argument but names no file.
    for (const QByteArray& path : job.paths)
        if (path.isEmpty())
            return QStringLiteral("a file name is empty");
    if (parser.isSet(o.format)) {
        const std::optional<FileFormat> chosen = ParseFormat(parser.value(o.format));
        if (!chosen)
            return QStringLiteral("--format takes strong or classic");
        // The value is checked before the mode, so a wrong value gets the value's message even
        // when decrypting.
        if (job.mode == JobMode::Decrypt)
            return QStringLiteral("--format is for --encrypt: a .vlt is read in whatever format it is");
        job.options.format = *chosen;
    }
    if (parser.isSet(o.maxCost)) {
        const std::optional<StrongCost> most = ParseCost(parser.value(o.maxCost));
        if (!most)
            return QStringLiteral("--max-cost takes passes and MiB, 1 to 16 and 8 to 4096, as 8:2048");
        // As with --format: a bad value is reported first, then the wrong mode.
        if (job.mode == JobMode::Encrypt)
            return QStringLiteral("--max-cost is for --decrypt: new files take Coffrix's own cost");
        job.options.mostCost = *most;
    }
    return std::nullopt;
}

// -o and the standard streams into `job`: what is wrong with them, or
// nothing.
std::optional<QString> ReadPlaces(const QCommandLineParser& parser, const Options& o, const RawArguments& args,
                                  HeadlessJob& job)
{
    // The two flags contradict each other, since keepSource below would take -k either way.
    if (parser.isSet(o.keep) && parser.isSet(o.remove))
        return QStringLiteral("give one of --keep and --remove");
    if (parser.isSet(o.remove) && !parser.isSet(o.output))
        return QStringLiteral("--remove is for -o: without it the source is removed anyway");
    // Without -o the source goes unless -k; with -o it stays unless --remove.
    job.options.keepSource = parser.isSet(o.keep) || (parser.isSet(o.output) && !parser.isSet(o.remove));
    if (parser.isSet(o.output)) {
        job.places.output = args.Bytes(parser.value(o.output));
        // One OUT cannot hold the results of several files. An empty OUT is refused as well.
        if (job.paths.size() > 1 || job.places.output.isEmpty())
            return QStringLiteral("-o names the output of one file");
        // Compared on the raw bytes. output is cleared so that "-" is never taken for a file name;
        // toStandardOutput carries the meaning instead.
        if (job.places.output == "-") {
            if (parser.isSet(o.remove))
                return QStringLiteral("nothing is removed when the result goes to standard output");
            job.places.output.clear();
            job.places.toStandardOutput = true;
        }
    }
    // paths is not empty here: ReadFiles returns a problem when there are none, and ReadPlaces
    // runs only after ReadFiles found nothing wrong.
    if (job.paths.front() == "-") {
        if (job.mode == JobMode::Decrypt)
            return QStringLiteral("a .vlt is read from a file, not from standard input");
        if (!parser.isSet(o.output))
            return QStringLiteral("standard input needs -o to name the .vlt it becomes");
        // Standard input already carries the data, so it cannot carry the password too.
        if (parser.isSet(o.passwordStdin))
            return QStringLiteral("standard input holds the file: give the password with --password-file");
        if (parser.isSet(o.remove))
            return QStringLiteral("nothing is removed when the file comes from standard input");
        job.places.fromStandardInput = true;
    }
    // folders is set only when encrypting from the file system. Decrypting, or reading standard
    // input, leaves it false.
    job.places.folders = job.mode == JobMode::Encrypt && !job.places.fromStandardInput;
    job.options.leaveOutUnreadable = parser.isSet(o.leaveOut);
    // Progress is silent by default when the result goes to standard output. --progress turns it
    // back on.
    job.quiet = job.places.toStandardOutput && !parser.isSet(o.progress);
    return std::nullopt;
}

// "--encrypt=FILE" and "--decrypt=FILE", as the modes took a value once,
// become the mode and its first file.
void SplitModeValues(QStringList& texts)
{
    // Starts at 1 to skip the program's name, and stops at "--" so that later file names are left
    // whole. "--encrypt=a.txt" becomes "--encrypt" followed by "a.txt". The ++i in the insert
    // steps past the new entry, so it is not examined again.
    for (qsizetype i = 1; i < texts.size(); ++i) {
        const QString text = texts[i];
        if (text == QLatin1String("--"))
            break;
        for (const QLatin1String mode : {QLatin1String("--encrypt="), QLatin1String("--decrypt=")})
            if (text.startsWith(mode)) {
                // mode.size() - 1 drops the "=", leaving the bare mode option.
                texts[i] = text.left(mode.size() - 1);
                texts.insert(++i, text.mid(mode.size()));
                break;
            }
    }
}

}  // namespace

// The steps run in order. First the arguments are decoded and old-style mode values split. Then
// they are parsed, help and version answered, and the job read and checked. Last comes the
// password source, and the job runs headless; its status is returned.
int RunCommandLine(int argc, char** argv, const QString& version)
{
    const QString program = QStringLiteral("coffrix");
    QCommandLineParser parser;
    const Options o;
    o.AddTo(parser);
    const RawArguments args(argc, argv);
    // A copy, because SplitModeValues edits the list in place.
    QStringList texts = args.Texts();
    SplitModeValues(texts);
    // Prints the problem under the program's name with a pointer to --help, and gives the failure
    // status.
    const auto usage = [&](const QString& problem) {
        Say(program, problem + QStringLiteral(" (see coffrix --help)"));
        return kExitFailure;
    };
    // A parse error covers an unknown option or a value missing after one that takes it.
    if (!parser.parse(texts))
        return usage(parser.errorText());
    // Help and version are answered before any job checks, so "--help" works next to any other
    // options.
    if (parser.isSet(o.help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return kExitDone;
    }
    if (parser.isSet(o.version)) {
        std::printf("coffrix %s\n", qPrintable(version));
        return kExitDone;
    }
    HeadlessJob job;
    job.program = program;
    // ReadPlaces relies on the mode and paths that ReadFiles fills in, so it runs only when
    // ReadFiles found nothing wrong.
    std::optional<QString> problem = ReadFiles(parser, o, args, job);
    if (!problem)
        problem = ReadPlaces(parser, o, args, job);
    if (problem)
        return usage(*problem);

    // --password-file comes before --password-stdin in this chain; ReadFiles has already refused
    // both together. With neither given, the password is read from the terminal.
    const PasswordSource source = parser.isSet(o.passwordFile) ? PasswordSource::File
        : parser.isSet(o.passwordStdin)                          ? PasswordSource::StandardInput
                                                                 : PasswordSource::Terminal;
    // Without --password-file, value() is an empty string and this gives empty bytes. They are
    // passed on only for the File source.
    const QByteArray passwordFile = args.Bytes(parser.value(o.passwordFile));
    // Captures the job and the locals by reference, so it is meant to be called while RunHeadless
    // runs. It passes the source, the file's bytes, the use for the mode and whether the job
    // encrypts, along with the format and text RunHeadless gives it.
    const PasswordReader read = [&](FileFormat rule, const QString& what) {
        return ReadPassword(source, passwordFile, rule, UseFor(job.mode), job.mode == JobMode::Encrypt, program, what);
    };
    return RunHeadless(job, read, SystemClock());
}

}  // namespace coffrix
