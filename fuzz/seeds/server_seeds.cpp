// Seeds of the registry-script target: scripts as component libraries carry them.
#include "seeds.h"

namespace fuzz_seeds {

// Three scripts. The first is a nested class registration with NoRemove, ForceRemove and a
// %MODULE% substitution. The second has DWORD values in decimal, hex text and negative form,
// doubled quotes, %%, Delete and a second root with an empty value. The third uses a value type
// other than s or d.
std::vector<Seed> RegistryScriptSeeds() {
  // Raw string literals keep the tabs, newlines and quotes exactly as a script file carries them.
  return {
      {"server", R"(HKCR
{
	Quorell.InstrumentIO.1 = s 'Instrument I/O'
	{
		CLSID = s '{AFF8D8E1-CE0D-11D3-98BB-00108301CB39}'
	}
	NoRemove CLSID
	{
		ForceRemove {AFF8D8E1-CE0D-11D3-98BB-00108301CB39} = s 'Instrument I/O'
		{
			ProgID = s 'Quorell.InstrumentIO.1'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '{95C74BE0-E1AA-46A8-A6A6-DEFCE039FCCA}'
		}
	}
}
)"},
      {"values", R"(HKCU
{
  NoRemove Software
  {
    Vendor{Numbers{val Five = d 5 val Hex = d '0x10' val Minus = d -1}}
    'It''s quoted' = s 'a ''b'' c %% %CLSID%'
    Delete Obsolete
  }
}
HKEY_CURRENT_USER { Other = s '' }
)"},
      {"broken", "HKCR\n{\n  Key = x 'y'\n}\n"},
  };
}

}  // namespace fuzz_seeds
