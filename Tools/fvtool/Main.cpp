// fvtool: writes the FFS file of a PE32 image and firmware volumes of
// images and FFS files (images that run in place rebased to where they
// land), and lists a volume or an FFS file with every checksum checked.
//
// Exit status: 0 ok, 1 a check of the listing failed (each named on
// stderr), 2 bad input (one line on stderr).
#include "Commands.h"
#include "CommandLine.h"

namespace {

int BadInput(const std::string &message) { return cli::BadInput("fvtool", message); }

void AddFileOptions(CLI::App &command, fvtool::FileOptions &options) {
  command.add_option("--guid", options.guid, "the file's name, a GUID (8-4-4-4-12) or ModuleFileGuid")->required();
  command.add_option("--type", options.type, "file type: PEIM, PEI_CORE, DRIVER, ... or its number")->capture_default_str();
  command.add_option("--name", options.name, "text of a user-interface section (none when empty)");
  command.add_option("--depex", options.depex,
                     "dependency expression, e.g. 'TRUE END' or 'PUSH GUID NOT END' (no dependency section when empty)");
  command.add_option("--version", options.version, "text of a version section (none when empty)");
  command.add_option("--build-number", options.buildNumber, "the version section's build number")->capture_default_str();
  command.add_option("--align", options.align, "alignment the image needs at least (the image's own when larger)")
      ->capture_default_str();
  command.add_flag("--te", options.te, "hold the image in TE form (TE header in place of the DOS and PE headers)");
  command.add_flag("--no-data-checksum", options.noDataChecksum, "leave FFS_ATTRIB_CHECKSUM clear (file checksum 0xaa)");
}

int Main(int argc, char **argv) {
  CLI::App app{"Writes FFS files and firmware volumes (PI Volume 3) and lists them.", "fvtool"};
  cli::Setup(app, "when a check of the listing failed (each on stderr)");
  app.require_subcommand(1);

  auto *ffs = app.add_subcommand("ffs", "write the FFS file of a PE32 image: dependency, image, name and version sections");
  std::string image, output;
  fvtool::FileOptions fileOptions;
  ffs->add_option("IMAGE", image, "the PE32 image (.efi)")->required();
  ffs->add_option("-o,--output", output, "the FFS file to write")->required();
  AddFileOptions(*ffs, fileOptions);

  auto *build = app.add_subcommand("build", "write a firmware volume of images and FFS files");
  std::vector<std::string> inputs;
  fvtool::VolumeOptions volumeOptions;
  build->add_option("INPUT", inputs,
                    "an FFS file, or an image as PATH,guid=GUID[,type=T][,name=N][,depex=EXPR][,version=V][,build=N]"
                    "[,align=N][,te][,no-data-checksum]")
      ->required();
  build->add_option("-o,--output", output, "the volume to write")->required();
  build->add_option("--address", volumeOptions.address, "flash address of the volume's first byte")->capture_default_str();
  build->add_option("--block-size", volumeOptions.blockSize, "size of a flash block")->capture_default_str();
  build->add_option("--size", volumeOptions.size, "the volume's size (default: the files rounded up to whole blocks)");
  build->add_option("--erase-polarity", volumeOptions.erasePolarity, "value of an erased bit")
      ->check(CLI::IsMember({0u, 1u}))
      ->capture_default_str();
  build->add_flag("--no-rebase", volumeOptions.noRebase, "leave images that run in place at the base they were linked for");

  auto *list = app.add_subcommand("list", "list a volume or an FFS file: files, sections, checksums, where images run");
  std::string path, address = "0xfff00000";
  list->add_option("FILE", path, "a volume (.fv) or an FFS file (.ffs)")->required();
  list->add_option("--address", address, "flash address of the file's first byte")->capture_default_str();

  if (const auto ended = cli::Parse(app, argc, argv, BadInput)) return *ended;
  support::Expected<int> status = cli::ExitOk;
  if (ffs->parsed()) {
    status = fvtool::MakeFfs(image, fileOptions, output);
  } else if (build->parsed()) {
    status = fvtool::MakeVolume(inputs, volumeOptions, output);
  } else {
    status = fvtool::List(path, address);
  }
  return status ? *status : BadInput(status.error());
}

}  // namespace

int main(int argc, char **argv) { return Main(argc, argv); }
