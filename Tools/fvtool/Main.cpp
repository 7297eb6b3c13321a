// fvtool: writes the FFS file of a PE32 image and firmware volumes of
// images and FFS files (images that run in place rebased to where they
// land), and lists a volume or an FFS file with every checksum checked.
//
// Exit status: 0 ok, 1 a check of the listing failed (each named on
// stderr), 2 bad input (one line on stderr).
#include "Tools/fvtool/Commands.h"
#include "Tools/CommandLine/CommandLine.h"

namespace {

// Binds the program's name, which leaves the one-argument form that cli::Parse calls. Parse
// failures and errors from the commands both go through here, so they get the same kind of line
// and the same exit status.
int BadInput(const std::string &message) { return cli::BadInput("fvtool", message); }

// The options write straight into the caller's FileOptions, so that object must live until the
// parse is over. Only --guid has to be typed; the other fields keep the defaults set in
// FileOptions. The build command takes the same choices as KEY=VALUE text through ParseInput, so a
// choice added here needs its key there too.
void AddFileOptions(cli::Command &command, fvtool::FileOptions &options) {
  command.Add("--guid", options.guid, "the file's name, a GUID (8-4-4-4-12) or ModuleFileGuid").Required();
  // The type stays text at this point: an unknown one passes the parse and comes back as an error
  // from the command that builds the file spec.
  command.Add("--type", options.type, "file type: PEIM, PEI_CORE, DRIVER, ... or its number").ShowDefault();
  command.Add("--name", options.name, "text of a user-interface section (none when empty)");
  command.Add("--depex", options.depex,
                     "dependency expression, e.g. 'TRUE END' or 'PUSH GUID NOT END' (no dependency section when empty)");
  command.Add("--version", options.version, "text of a version section (none when empty)");
  command.Add("--build-number", options.buildNumber, "the version section's build number").ShowDefault();
  command.Add("--align", options.align, "alignment the image needs at least (the image's own when larger)")
      .ShowDefault();
  command.Flag("--te", options.te, "hold the image in TE form (TE header in place of the DOS and PE headers)");
  command.Flag("--no-data-checksum", options.noDataChecksum, "leave FFS_ATTRIB_CHECKSUM clear (file checksum 0xaa)");
}

// Declares the three commands, parses, then runs the one that was given. The options are bound to
// the local variables below, so these are declared outside the branches and hold their final
// values only after cli::Parse.
int Main(int argc, char **argv) {
  cli::Command app{"Writes FFS files and firmware volumes (PI Volume 3) and lists them.", "fvtool"};
  cli::Setup(app, "when a check of the listing failed (each on stderr)", "Each command has its own: fvtool COMMAND --help.",
             {{"fvtool ffs DebugLevelPei.efi -o DebugLevelPei.ffs --guid eb00db50-c654-460f-8d7a-0e444fd32b45 --depex "
               "'TRUE END' --name DebugLevelPei",
               "the FFS file of a PEIM: its dependency expression, the image and a user-interface section"},
              {"fvtool build DebugLevelPei.ffs -o pei.fv --address 0xfff00000",
               "a firmware volume holding that file, to be placed in flash at 0xFFF00000"},
              {"fvtool list /usr/share/DebugLevelPei/DebugLevelPei.fv",
               "the files and sections of the shipped volume, with every checksum checked and where each image runs"}});
  // At least one and at most one command: the dispatch at the end relies on this when it takes
  // "neither ffs nor build" to mean list.
  app.RequireSubcommands(1, 1);

  cli::Command &ffs = app.Subcommand("ffs", "write the FFS file of a PE32 image: dependency, image, name and version sections");
  // The output path is shared by ffs and build. Only one command can be given in a run, so the two
  // options never compete for it.
  std::string image, output;
  fvtool::FileOptions fileOptions;
  ffs.Add("IMAGE", image, "the PE32 image (.efi)").Required();
  ffs.Add("-o,--output", output, "the FFS file to write").Required();
  AddFileOptions(ffs, fileOptions);
  cli::Footer(ffs, "", "Bad input is an image that cannot be read, a GUID, type or dependency expression not understood, "
                        "or an output that is no regular file or cannot be written.",
              {{"fvtool ffs DebugLevelPei.efi -o DebugLevelPei.ffs --guid ModuleFileGuid --depex 'TRUE END' --name "
                "DebugLevelPei --version 1.0",
                "a PEIM's FFS file: a dependency section, the PE32 image, user-interface and version sections"},
               {"fvtool ffs Image.efi -o Image.ffs --guid 01234567-89ab-cdef-0123-456789abcdef --te",
                "the image in TE form"}});

  cli::Command &build = app.Subcommand("build", "write a firmware volume of images and FFS files");
  // Each input is kept as typed, commas included, and is split later by ParseInput. For example,
  // "Image.efi,guid=ModuleFileGuid,type=PEIM" is an image with its own options, while
  // "DebugLevelPei.ffs" has no options and is taken as a finished FFS file.
  std::vector<std::string> inputs;
  fvtool::VolumeOptions volumeOptions;
  build.Add("INPUT", inputs,
                    "an FFS file, or an image as PATH,guid=GUID[,type=T][,name=N][,depex=EXPR][,version=V][,build=N]"
                    "[,align=N][,te][,no-data-checksum]")
      .Required();
  build.Add("-o,--output", output, "the volume to write").Required();
  // Address, block size and size are held as text, so a number that cannot be read is reported by
  // MakeVolume and not by the parse.
  build.Add("--address", volumeOptions.address, "flash address of the volume's first byte").ShowDefault();
  build.Add("--block-size", volumeOptions.blockSize, "size of a flash block").ShowDefault();
  build.Add("--size", volumeOptions.size, "the volume's size (default: the files rounded up to whole blocks)");
  // An erased bit is either 0 or 1. The parse refuses other values, so MakeVolume gets only these
  // two from here.
  build.Add("--erase-polarity", volumeOptions.erasePolarity, "value of an erased bit")
      .OneOf(std::vector<unsigned>{0, 1})
      .ShowDefault();
  build.Flag("--no-rebase", volumeOptions.noRebase, "leave images that run in place at the base they were linked for");
  cli::Footer(build, "", "Bad input is an input that cannot be read or understood, two files of one name (pad files "
                          "apart), files that do not fit in --size, or an output that is no regular file or cannot be written.",
              {{"fvtool build -o pei.fv --address 0xfff00000 DebugLevelPei.ffs",
                "a volume holding an FFS file, its image rebased to where it lands in flash"},
               {"fvtool build -o pei.fv Image.efi,guid=ModuleFileGuid,type=PEIM,depex='TRUE END',name=Image",
                "the FFS file of an image made and placed in one step"}});

  cli::Command &list = app.Subcommand("list", "list a volume or an FFS file: files, sections, checksums, where images run");
  // This address is separate from the one build uses but has the same default, so a volume built
  // and then listed without --address is checked for the place it was built for.
  std::string path, address = "0xfff00000";
  list.Add("FILE", path, "a volume (.fv) or an FFS file (.ffs)").Required();
  list.Add("--address", address, "flash address of the file's first byte").ShowDefault();
  cli::Footer(list, "when a check fails: a checksum, the block map, an image not fixed up for where it lies (each named on stderr)",
              "Bad input is bytes that cannot be walked: a size past what holds it, nesting deeper than 8, a malformed "
              "dependency expression or image.",
              {{"fvtool list DebugLevelPei.fv", "the volume's files, sections and free space, with every checksum checked"},
               {"fvtool list DebugLevelPei.ffs", "one FFS file: its sections, checksums and image"}});

  // A value here means the run is already over, with that exit status, as after a parse error. It
  // has to be returned before any bound variable is used, since those may not be filled in.
  if (const auto ended = cli::Parse(app, argc, argv, BadInput)) return *ended;
  support::Expected<int> status = cli::ExitOk;
  if (ffs.Given()) {
    status = fvtool::MakeFfs(image, fileOptions, output);
  } else if (build.Given()) {
    status = fvtool::MakeVolume(inputs, volumeOptions, output);
  } else {
    status = fvtool::List(path, address);
  }
  // The condition asks whether there is a value, not whether the status is nonzero: a 0 from a
  // command is still returned as 0, and the 1 of a failed listing passes through unchanged. Only
  // an error takes the BadInput path.
  return status ? *status : BadInput(status.error());
}

}  // namespace

int main(int argc, char **argv) { return Main(argc, argv); }
