"""keshpanel's manifest: well-formed XML whose assembly identity and single
dependency carry the names, versions, architecture and key token the pages'
activation context needs."""
import sys
import xml.etree.ElementTree as ET

NS = "{urn:schemas-microsoft-com:asm.v1}"


def main(path):
    root = ET.parse(path).getroot()
    assert root.tag == NS + "assembly", root.tag
    assert root.get("manifestVersion") == "1.0"
    identity = root.findall(NS + "assemblyIdentity")
    assert len(identity) == 1
    assert identity[0].attrib == {"name": "Derno.PrinterDrivers.UIPlugin", "version": "1.0.0.0",
                                  "processorArchitecture": "AMD64", "type": "win32"}, identity[0].attrib
    description = root.find(NS + "description")
    assert description is not None and description.text and "\n" not in description.text.strip()
    dependencies = root.findall(NS + "dependency")
    assert len(dependencies) == 1
    assemblies = dependencies[0].findall(NS + "dependentAssembly/" + NS + "assemblyIdentity")
    assert len(assemblies) == 1
    assert assemblies[0].attrib == {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                                    "version": "6.0.0.0", "processorArchitecture": "AMD64",
                                    "publicKeyToken": "6595b64144ccf1df", "language": "*"}, assemblies[0].attrib
    print("manifest ok")


if __name__ == "__main__":
    main(sys.argv[1])
