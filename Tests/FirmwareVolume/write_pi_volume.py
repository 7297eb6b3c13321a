#!/usr/bin/env python3
"""A second, independent firmware volume writer, written straight from PI
Volume 3 (EFI_FIRMWARE_VOLUME_HEADER, EFI_FFS_FILE_HEADER, the section
headers) and PE/COFF (base relocations). It shares no code with the volume
library or fvtool, so that a volume it writes tests their reader, peisim's
dispatcher and UEFIExtract against a writer of other habits: 512-byte
blocks, files without FFS_ATTRIB_CHECKSUM (IntegrityCheck.File is 0xAA),
and the user-interface section before the image.

    write_pi_volume.py OUT.fv ADDRESS PEIM...

Each PEIM is IMAGE.efi:GUID:NAME[:WRAP]. Its PE32 image is rebased to run in
place where it lands in flash, the volume's first byte lying at ADDRESS.
WRAP puts the image section inside an encapsulation section:
  uncompressed  EFI_SECTION_COMPRESSION of EFI_NOT_COMPRESSED, holding an
                EFI_SECTION_GUID_DEFINED whose data needs no processing and
                starts where the image lies on its alignment (the 5 bytes of
                compression fields leave the stream off a 4-byte boundary)
  compressed    EFI_SECTION_COMPRESSION of EFI_STANDARD_COMPRESSION; the
                image bytes stand in for the compressed stream, which a
                reader that does not decompress never looks into
  guided        EFI_SECTION_GUID_DEFINED with
                EFI_GUIDED_SECTION_PROCESSING_REQUIRED, under GuidedGuid
"""
import struct
import sys
import uuid

FFS2_GUID = "8c8ce578-8a3d-4f1c-9935-896185c32dd3"  # EFI_FIRMWARE_FILE_SYSTEM2_GUID
GUIDED_GUID = "d42ae6bd-1352-4bfb-909a-ca72a6eae889"  # this writer's own GUID-defined section kind
BLOCK = 512
HEADER_LENGTH = 56 + 2 * 8  # EFI_FIRMWARE_VOLUME_HEADER and a block map of one run and its end
# EFI_FVB2_READ_ENABLED_CAP | READ_STATUS | STICKY_WRITE | MEMORY_MAPPED |
# ERASE_POLARITY, and EFI_FVB2_ALIGNMENT_16.
ATTRIBUTES = 0x00000002 | 0x00000004 | 0x00000200 | 0x00000400 | 0x00000800 | 0x00040000
PEIM = 0x06  # EFI_FV_FILETYPE_PEIM
SECTION_COMPRESSION, SECTION_GUID_DEFINED, SECTION_PE32 = 0x01, 0x02, 0x10
SECTION_USER_INTERFACE, SECTION_PEI_DEPEX = 0x15, 0x1B
DEPEX_TRUE_END = bytes([0x06, 0x08])
# The three state bits of a valid file, as a volume of erase polarity 1
# stores them: inverted.
STATE_DATA_VALID = 0xFF & ~(0x01 | 0x02 | 0x04)


def fail(message):
    sys.exit("write_pi_volume.py: " + message)


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def align(value, to):
    return (value + to - 1) // to * to


def section(kind, data):
    """EFI_COMMON_SECTION_HEADER: a 24-bit size, the type, then the data."""
    size = 4 + len(data)
    if size >= 0xFFFFFF:
        fail("section too large for a 24-bit size")
    return struct.pack("<I", size | kind << 24) + data


def pad4(data):
    return data + bytes(align(len(data), 4) - len(data))


def rebased(image, base):
    """The PE32 image fixed up to run in place at base: its file bytes laid
    out as it runs (each section's file offset its RVA), ImageBase moved and
    every IMAGE_REL_BASED_HIGHLOW fixup adjusted by the difference."""
    image = bytearray(image)
    if image[:2] != b"MZ":
        fail("not a PE image")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    sections, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x10B:
        fail("not a PE32 image")
    old_base = struct.unpack_from("<I", image, optional + 28)[0]
    table = optional + optional_size
    for index in range(sections):
        rva, raw = struct.unpack_from("<I", image, table + 40 * index + 12)[0], struct.unpack_from("<I", image, table + 40 * index + 20)[0]
        if rva != raw:
            fail("a section's file offset is not its RVA: the image cannot run where it lies")
    relocations_rva, relocations_size = struct.unpack_from("<II", image, optional + 96 + 5 * 8)
    delta = (base - old_base) & 0xFFFFFFFF
    at = relocations_rva
    while at < relocations_rva + relocations_size:
        page, block = struct.unpack_from("<II", image, at)
        if block < 8:
            fail("a base relocation block shorter than its header")
        for entry in range(at + 8, at + block, 2):
            word = struct.unpack_from("<H", image, entry)[0]
            kind, offset = word >> 12, page + (word & 0xFFF)
            if kind == 3:  # IMAGE_REL_BASED_HIGHLOW
                value = struct.unpack_from("<I", image, offset)[0]
                struct.pack_into("<I", image, offset, (value + delta) & 0xFFFFFFFF)
            elif kind != 0:  # IMAGE_REL_BASED_ABSOLUTE pads a block
                fail("base relocation type %d" % kind)
        at += block
    struct.pack_into("<I", image, optional + 28, base)
    return bytes(image)


def ffs_file(name, kind, body):
    """EFI_FFS_FILE_HEADER without FFS_ATTRIB_CHECKSUM: IntegrityCheck.File
    is 0xAA, and the header checksum makes the header sum to zero with State
    and IntegrityCheck.File taken as zero."""
    size = 24 + len(body)
    header = bytearray(guid_bytes(name) + bytes([0, 0, kind, 0]) + struct.pack("<I", size)[:3] + b"\0")
    header[16] = -sum(header) & 0xFF
    header[17] = 0xAA
    header[23] = STATE_DATA_VALID
    return bytes(header) + body


def peim_body(image, name, wrap, data_address):
    """The sections of a PEIM whose data begins at data_address in flash,
    the image rebased to where its section puts it."""
    head = pad4(section(SECTION_PEI_DEPEX, DEPEX_TRUE_END))
    head += pad4(section(SECTION_USER_INTERFACE, (name + "\0").encode("utf-16-le")))
    image_at = data_address + len(head)
    if wrap == "":
        return head + section(SECTION_PE32, rebased(image, image_at + 4))
    if wrap == "uncompressed":
        # Compression header and fields (9 bytes), then a GUID-defined
        # section whose DataOffset puts its PE32 section on a 4-byte boundary.
        guided_at = image_at + 9
        data_offset = 24 + (-(guided_at + 24)) % 4
        pe32 = section(SECTION_PE32, rebased(image, guided_at + data_offset + 4))
        # EFI_GUIDED_SECTION_AUTH_STATUS_VALID alone: the data is there as it is.
        guided = struct.pack("<I", data_offset + len(pe32) | SECTION_GUID_DEFINED << 24)
        guided += guid_bytes(GUIDED_GUID) + struct.pack("<HH", data_offset, 0x02)
        guided += bytes(data_offset - len(guided)) + pe32
        return head + section(SECTION_COMPRESSION, struct.pack("<IB", len(guided), 0) + guided)
    if wrap == "compressed":
        return head + section(SECTION_COMPRESSION, struct.pack("<IB", len(image) + 4, 1) + image)
    if wrap == "guided":
        fields = guid_bytes(GUIDED_GUID) + struct.pack("<HH", 24, 0x01)
        return head + section(SECTION_GUID_DEFINED, fields + section(SECTION_PE32, image))
    fail("unknown wrap " + repr(wrap))


def volume(address, peims):
    files = b""
    for image_path, name_guid, name, wrap in peims:
        with open(image_path, "rb") as stream:
            image = stream.read()
        offset = align(HEADER_LENGTH + len(files), 8)
        files += b"\xff" * (offset - HEADER_LENGTH - len(files))
        files += ffs_file(name_guid, PEIM, peim_body(image, name, wrap, address + offset + 24))
    length = align(HEADER_LENGTH + len(files) + BLOCK, BLOCK)
    header = bytearray(bytes(16) + guid_bytes(FFS2_GUID) + struct.pack("<Q", length) + b"_FVH")
    header += struct.pack("<IHHHBB", ATTRIBUTES, HEADER_LENGTH, 0, 0, 0, 2)
    header += struct.pack("<IIII", length // BLOCK, BLOCK, 0, 0)
    checksum = -sum(struct.unpack("<%dH" % (HEADER_LENGTH // 2), header)) & 0xFFFF
    struct.pack_into("<H", header, 50, checksum)
    return bytes(header) + files + b"\xff" * (length - HEADER_LENGTH - len(files))


def main(arguments):
    if len(arguments) < 3:
        fail("usage: write_pi_volume.py OUT.fv ADDRESS IMAGE.efi:GUID:NAME[:WRAP]...")
    peims = []
    for spec in arguments[2:]:
        parts = spec.split(":")
        if len(parts) not in (3, 4):
            fail("a PEIM is IMAGE.efi:GUID:NAME[:WRAP], not " + repr(spec))
        peims.append((parts[0], parts[1], parts[2], parts[3] if len(parts) == 4 else ""))
    with open(arguments[0], "wb") as out:
        out.write(volume(int(arguments[1], 0), peims))


if __name__ == "__main__":
    main(sys.argv[1:])
