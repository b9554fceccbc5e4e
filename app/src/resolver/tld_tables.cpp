/*
 * Holds fixed lists of top-level domains and answers whether a given one is in them. The data
 * comes in two forms: one long text with a domain per line, handed out whole by icann_list_text
 * and cut into entries by list_lines, and four arrays that the is_..._tld functions search through
 * the shared contains helper. The two forms are independent: no array lookup consults the long
 * text, so a domain can be in one and not the other. Everything here is constant and nothing is
 * cached, so the functions can be called in any order and from several threads at once.
 */
#include "resolver/tld_tables.hpp"

#include <algorithm>

#include "ascii/ascii.hpp"

namespace nerim::resolver::tld_tables {
namespace {

// One entry per line with CR LF endings, exactly as the list is published.
constexpr std::string_view ICANN_LIST =
    "aaa\r\naarp\r\nabb\r\nabbott\r\nabbvie\r\nabc\r\nable\r\nabogado\r\nabudhabi\r\nac\r\nacademy\r\n"
    "accenture\r\naccountant\r\naccountants\r\naco\r\nactor\r\nad\r\nads\r\nadult\r\nae\r\naeg\r\naero\r\n"
    "aetna\r\naf\r\nafl\r\nafrica\r\nag\r\nagakhan\r\nagency\r\nai\r\naig\r\nairbus\r\nairforce\r\nairtel\r\n"
    "akdn\r\nal\r\nalibaba\r\nalipay\r\nallfinanz\r\nallstate\r\nally\r\nalsace\r\nalstom\r\nam\r\namazon\r\n"
    "americanexpress\r\namericanfamily\r\namex\r\namfam\r\namica\r\namsterdam\r\nanalytics\r\nandroid\r\n"
    "anquan\r\nanz\r\nao\r\naol\r\napartments\r\napp\r\napple\r\naq\r\naquarelle\r\nar\r\narab\r\naramco\r\n"
    "archi\r\narmy\r\narpa\r\nart\r\narte\r\nas\r\nasda\r\nasia\r\nassociates\r\nat\r\nathleta\r\nattorney\r\n"
    "au\r\nauction\r\naudi\r\naudible\r\naudio\r\nauspost\r\nauthor\r\nauto\r\nautos\r\naw\r\naws\r\nax\r\n"
    "axa\r\naz\r\nazure\r\n"
    "ba\r\nbaby\r\nbaidu\r\nbanamex\r\nband\r\nbank\r\nbar\r\nbarcelona\r\nbarclaycard\r\nbarclays\r\n"
    "barefoot\r\nbargains\r\nbaseball\r\nbasketball\r\nbauhaus\r\nbayern\r\nbb\r\nbbc\r\nbbt\r\nbbva\r\nbcg\r\n"
    "bcn\r\nbd\r\nbe\r\nbeats\r\nbeauty\r\nbeer\r\nberlin\r\nbest\r\nbestbuy\r\nbet\r\nbf\r\nbg\r\nbh\r\n"
    "bharti\r\nbi\r\nbible\r\nbid\r\nbike\r\nbing\r\nbingo\r\nbio\r\nbiz\r\nbj\r\nblack\r\nblackfriday\r\n"
    "blockbuster\r\nblog\r\nbloomberg\r\nblue\r\nbm\r\nbms\r\nbmw\r\nbn\r\nbnpparibas\r\nbo\r\nboats\r\n"
    "boehringer\r\nbofa\r\nbom\r\nbond\r\nboo\r\nbook\r\nbooking\r\nbosch\r\nbostik\r\nboston\r\nbot\r\n"
    "boutique\r\nbox\r\nbr\r\nbradesco\r\nbridgestone\r\nbroadway\r\nbroker\r\nbrother\r\nbrussels\r\nbs\r\n"
    "bt\r\nbuild\r\nbuilders\r\nbusiness\r\nbuy\r\nbuzz\r\nbv\r\nbw\r\nby\r\nbz\r\nbzh\r\n"
    "ca\r\ncab\r\ncafe\r\ncal\r\ncall\r\ncalvinklein\r\ncam\r\ncamera\r\ncamp\r\ncanon\r\ncapetown\r\n"
    "capital\r\ncapitalone\r\ncar\r\ncaravan\r\ncards\r\ncare\r\ncareer\r\ncareers\r\ncars\r\ncasa\r\ncase\r\n"
    "cash\r\ncasino\r\ncat\r\ncatering\r\ncatholic\r\ncba\r\ncbn\r\ncbre\r\ncc\r\ncd\r\ncenter\r\nceo\r\n"
    "cern\r\ncf\r\ncfa\r\ncfd\r\ncg\r\nch\r\nchanel\r\nchannel\r\ncharity\r\nchase\r\nchat\r\ncheap\r\n"
    "chintai\r\nchristmas\r\nchrome\r\nchurch\r\nci\r\ncipriani\r\ncircle\r\ncisco\r\ncitadel\r\nciti\r\n"
    "citic\r\ncity\r\nck\r\ncl\r\nclaims\r\ncleaning\r\nclick\r\nclinic\r\nclinique\r\nclothing\r\ncloud\r\n"
    "club\r\nclubmed\r\ncm\r\ncn\r\nco\r\ncoach\r\ncodes\r\ncoffee\r\ncollege\r\ncologne\r\ncom\r\ncommbank\r\n"
    "community\r\ncompany\r\ncompare\r\ncomputer\r\ncomsec\r\ncondos\r\nconstruction\r\nconsulting\r\n"
    "contact\r\ncontractors\r\ncooking\r\ncool\r\ncoop\r\ncorsica\r\ncountry\r\ncoupon\r\ncoupons\r\n"
    "courses\r\ncpa\r\ncr\r\ncredit\r\ncreditcard\r\ncreditunion\r\ncricket\r\ncrown\r\ncrs\r\ncruise\r\n"
    "cruises\r\ncu\r\ncuisinella\r\ncv\r\ncw\r\ncx\r\ncy\r\ncymru\r\ncyou\r\ncz\r\n"
    "dad\r\ndance\r\ndata\r\ndate\r\ndating\r\ndatsun\r\nday\r\ndclk\r\ndds\r\nde\r\ndeal\r\ndealer\r\n"
    "deals\r\ndegree\r\ndelivery\r\ndell\r\ndeloitte\r\ndelta\r\ndemocrat\r\ndental\r\ndentist\r\ndesi\r\n"
    "design\r\ndev\r\ndhl\r\ndiamonds\r\ndiet\r\ndigital\r\ndirect\r\ndirectory\r\ndiscount\r\ndiscover\r\n"
    "dish\r\ndiy\r\ndj\r\ndk\r\ndm\r\ndnp\r\ndo\r\ndocs\r\ndoctor\r\ndog\r\ndomains\r\ndot\r\ndownload\r\n"
    "drive\r\ndtv\r\ndubai\r\ndupont\r\ndurban\r\ndvag\r\ndvr\r\ndz\r\n"
    "earth\r\neat\r\nec\r\neco\r\nedeka\r\nedu\r\neducation\r\nee\r\neg\r\nemail\r\nemerck\r\nenergy\r\n"
    "engineer\r\nengineering\r\nenterprises\r\nepson\r\nequipment\r\ner\r\nericsson\r\nerni\r\nes\r\nesq\r\n"
    "estate\r\net\r\neu\r\neurovision\r\neus\r\nevents\r\nexchange\r\nexpert\r\nexposed\r\nexpress\r\n"
    "extraspace\r\n"
    "fage\r\nfail\r\nfairwinds\r\nfaith\r\nfamily\r\nfan\r\nfans\r\nfarm\r\nfarmers\r\nfashion\r\nfast\r\n"
    "fedex\r\nfeedback\r\nferrari\r\nferrero\r\nfi\r\nfidelity\r\nfido\r\nfilm\r\nfinal\r\nfinance\r\n"
    "financial\r\nfire\r\nfirestone\r\nfirmdale\r\nfish\r\nfishing\r\nfit\r\nfitness\r\nfj\r\nfk\r\nflickr\r\n"
    "flights\r\nflir\r\nflorist\r\nflowers\r\nfly\r\nfm\r\nfo\r\nfoo\r\nfood\r\nfootball\r\nford\r\nforex\r\n"
    "forsale\r\nforum\r\nfoundation\r\nfox\r\nfr\r\nfree\r\nfresenius\r\nfrl\r\nfrogans\r\nfrontier\r\nftr\r\n"
    "fujitsu\r\nfun\r\nfund\r\nfurniture\r\nfutbol\r\nfyi\r\n"
    "ga\r\ngal\r\ngallery\r\ngallo\r\ngallup\r\ngame\r\ngames\r\ngap\r\ngarden\r\ngay\r\ngb\r\ngbiz\r\ngd\r\n"
    "gdn\r\nge\r\ngea\r\ngent\r\ngenting\r\ngeorge\r\ngf\r\ngg\r\nggee\r\ngh\r\ngi\r\ngift\r\ngifts\r\n"
    "gives\r\ngiving\r\ngl\r\nglass\r\ngle\r\nglobal\r\nglobo\r\ngm\r\ngmail\r\ngmbh\r\ngmo\r\ngmx\r\ngn\r\n"
    "godaddy\r\ngold\r\ngoldpoint\r\ngolf\r\ngoodyear\r\ngoog\r\ngoogle\r\ngop\r\ngot\r\ngov\r\ngp\r\ngq\r\n"
    "gr\r\ngrainger\r\ngraphics\r\ngratis\r\ngreen\r\ngripe\r\ngrocery\r\ngroup\r\ngs\r\ngt\r\ngu\r\ngucci\r\n"
    "guge\r\nguide\r\nguitars\r\nguru\r\ngw\r\ngy\r\n"
    "hair\r\nhamburg\r\nhangout\r\nhaus\r\nhbo\r\nhdfc\r\nhdfcbank\r\nhealth\r\nhealthcare\r\nhelp\r\n"
    "helsinki\r\nhere\r\nhermes\r\nhiphop\r\nhisamitsu\r\nhitachi\r\nhiv\r\nhk\r\nhkt\r\nhm\r\nhn\r\nhockey\r\n"
    "holdings\r\nholiday\r\nhomedepot\r\nhomegoods\r\nhomes\r\nhomesense\r\nhonda\r\nhorse\r\nhospital\r\n"
    "host\r\nhosting\r\nhot\r\nhotels\r\nhotmail\r\nhouse\r\nhow\r\nhr\r\nhsbc\r\nht\r\nhu\r\nhughes\r\n"
    "hyatt\r\nhyundai\r\n"
    "ibm\r\nicbc\r\nice\r\nicu\r\nid\r\nie\r\nieee\r\nifm\r\nikano\r\nil\r\nim\r\nimamat\r\nimdb\r\nimmo\r\n"
    "immobilien\r\nin\r\ninc\r\nindustries\r\ninfiniti\r\ninfo\r\ning\r\nink\r\ninstitute\r\ninsurance\r\n"
    "insure\r\nint\r\ninternational\r\nintuit\r\ninvestments\r\nio\r\nipiranga\r\niq\r\nir\r\nirish\r\nis\r\n"
    "ismaili\r\nist\r\nistanbul\r\nit\r\nitau\r\nitv\r\n"
    "jaguar\r\njava\r\njcb\r\nje\r\njeep\r\njetzt\r\njewelry\r\njio\r\njll\r\njm\r\njmp\r\njnj\r\njo\r\n"
    "jobs\r\njoburg\r\njot\r\njoy\r\njp\r\njpmorgan\r\njprs\r\njuegos\r\njuniper\r\n"
    "kaufen\r\nkddi\r\nke\r\nkerryhotels\r\nkerryproperties\r\nkfh\r\nkg\r\nkh\r\nki\r\nkia\r\nkids\r\nkim\r\n"
    "kindle\r\nkitchen\r\nkiwi\r\nkm\r\nkn\r\nkoeln\r\nkomatsu\r\nkosher\r\nkp\r\nkpmg\r\nkpn\r\nkr\r\nkrd\r\n"
    "kred\r\nkuokgroup\r\nkw\r\nky\r\nkyoto\r\nkz\r\n"
    "la\r\nlacaixa\r\nlamborghini\r\nlamer\r\nland\r\nlandrover\r\nlanxess\r\nlasalle\r\nlat\r\nlatino\r\n"
    "latrobe\r\nlaw\r\nlawyer\r\nlb\r\nlc\r\nlds\r\nlease\r\nleclerc\r\nlefrak\r\nlegal\r\nlego\r\nlexus\r\n"
    "lgbt\r\nli\r\nlidl\r\nlife\r\nlifeinsurance\r\nlifestyle\r\nlighting\r\nlike\r\nlilly\r\nlimited\r\n"
    "limo\r\nlincoln\r\nlink\r\nlive\r\nliving\r\nlk\r\nllc\r\nllp\r\nloan\r\nloans\r\nlocker\r\nlocus\r\n"
    "lol\r\nlondon\r\nlotte\r\nlotto\r\nlove\r\nlpl\r\nlplfinancial\r\nlr\r\nls\r\nlt\r\nltd\r\nltda\r\nlu\r\n"
    "lundbeck\r\nluxe\r\nluxury\r\nlv\r\nly\r\n"
    "ma\r\nmadrid\r\nmaif\r\nmaison\r\nmakeup\r\nman\r\nmanagement\r\nmango\r\nmap\r\nmarket\r\nmarketing\r\n"
    "markets\r\nmarriott\r\nmarshalls\r\nmattel\r\nmba\r\nmc\r\nmckinsey\r\nmd\r\nme\r\nmed\r\nmedia\r\n"
    "meet\r\nmelbourne\r\nmeme\r\nmemorial\r\nmen\r\nmenu\r\nmerck\r\nmerckmsd\r\nmg\r\nmh\r\nmiami\r\n"
    "microsoft\r\nmil\r\nmini\r\nmint\r\nmit\r\nmitsubishi\r\nmk\r\nml\r\nmlb\r\nmls\r\nmm\r\nmma\r\nmn\r\n"
    "mo\r\nmobi\r\nmobile\r\nmoda\r\nmoe\r\nmoi\r\nmom\r\nmonash\r\nmoney\r\nmonster\r\nmormon\r\nmortgage\r\n"
    "moscow\r\nmoto\r\nmotorcycles\r\nmov\r\nmovie\r\nmp\r\nmq\r\nmr\r\nms\r\nmsd\r\nmt\r\nmtn\r\nmtr\r\nmu\r\n"
    "museum\r\nmusic\r\nmv\r\nmw\r\nmx\r\nmy\r\nmz\r\n"
    "na\r\nnab\r\nnagoya\r\nname\r\nnavy\r\nnba\r\nnc\r\nne\r\nnec\r\nnet\r\nnetbank\r\nnetflix\r\nnetwork\r\n"
    "neustar\r\nnew\r\nnews\r\nnext\r\nnextdirect\r\nnexus\r\nnf\r\nnfl\r\nng\r\nngo\r\nnhk\r\nni\r\nnico\r\n"
    "nike\r\nnikon\r\nninja\r\nnissan\r\nnissay\r\nnl\r\nno\r\nnokia\r\nnorton\r\nnow\r\nnowruz\r\nnowtv\r\n"
    "np\r\nnr\r\nnra\r\nnrw\r\nntt\r\nnu\r\nnyc\r\nnz\r\n"
    "obi\r\nobserver\r\noffice\r\nokinawa\r\nolayan\r\nolayangroup\r\nollo\r\nom\r\nomega\r\none\r\nong\r\n"
    "onl\r\nonline\r\nooo\r\nopen\r\noracle\r\norange\r\norg\r\norganic\r\norigins\r\nosaka\r\notsuka\r\n"
    "ott\r\novh\r\n"
    "pa\r\npage\r\npanasonic\r\nparis\r\npars\r\npartners\r\nparts\r\nparty\r\npay\r\npccw\r\npe\r\npet\r\n"
    "pf\r\npfizer\r\npg\r\nph\r\npharmacy\r\nphd\r\nphilips\r\nphone\r\nphoto\r\nphotography\r\nphotos\r\n"
    "physio\r\npics\r\npictet\r\npictures\r\npid\r\npin\r\nping\r\npink\r\npioneer\r\npizza\r\npk\r\npl\r\n"
    "place\r\nplay\r\nplaystation\r\nplumbing\r\nplus\r\npm\r\npn\r\npnc\r\npohl\r\npoker\r\npolitie\r\n"
    "porn\r\npost\r\npr\r\npraxi\r\npress\r\nprime\r\npro\r\nprod\r\nproductions\r\nprof\r\nprogressive\r\n"
    "promo\r\nproperties\r\nproperty\r\nprotection\r\npru\r\nprudential\r\nps\r\npt\r\npub\r\npw\r\npwc\r\n"
    "py\r\n"
    "qa\r\nqpon\r\nquebec\r\nquest\r\n"
    "racing\r\nradio\r\nre\r\nread\r\nrealestate\r\nrealtor\r\nrealty\r\nrecipes\r\nred\r\nredumbrella\r\n"
    "rehab\r\nreise\r\nreisen\r\nreit\r\nreliance\r\nren\r\nrent\r\nrentals\r\nrepair\r\nreport\r\n"
    "republican\r\nrest\r\nrestaurant\r\nreview\r\nreviews\r\nrexroth\r\nrich\r\nrichardli\r\nricoh\r\nril\r\n"
    "rio\r\nrip\r\nro\r\nrocks\r\nrodeo\r\nrogers\r\nroom\r\nrs\r\nrsvp\r\nru\r\nrugby\r\nruhr\r\nrun\r\nrw\r\n"
    "rwe\r\nryukyu\r\n"
    "sa\r\nsaarland\r\nsafe\r\nsafety\r\nsakura\r\nsale\r\nsalon\r\nsamsclub\r\nsamsung\r\nsandvik\r\n"
    "sandvikcoromant\r\nsanofi\r\nsap\r\nsarl\r\nsas\r\nsave\r\nsaxo\r\nsb\r\nsbi\r\nsbs\r\nsc\r\nscb\r\n"
    "schaeffler\r\nschmidt\r\nscholarships\r\nschool\r\nschule\r\nschwarz\r\nscience\r\nscot\r\nsd\r\nse\r\n"
    "search\r\nseat\r\nsecure\r\nsecurity\r\nseek\r\nselect\r\nsener\r\nservices\r\nseven\r\nsew\r\nsex\r\n"
    "sexy\r\nsfr\r\nsg\r\nsh\r\nshangrila\r\nsharp\r\nshell\r\nshia\r\nshiksha\r\nshoes\r\nshop\r\nshopping\r\n"
    "shouji\r\nshow\r\nsi\r\nsilk\r\nsina\r\nsingles\r\nsite\r\nsj\r\nsk\r\nski\r\nskin\r\nsky\r\nskype\r\n"
    "sl\r\nsling\r\nsm\r\nsmart\r\nsmile\r\nsn\r\nsncf\r\nso\r\nsoccer\r\nsocial\r\nsoftbank\r\nsoftware\r\n"
    "sohu\r\nsolar\r\nsolutions\r\nsong\r\nsony\r\nsoy\r\nspa\r\nspace\r\nsport\r\nspot\r\nsr\r\nsrl\r\nss\r\n"
    "st\r\nstada\r\nstaples\r\nstar\r\nstatebank\r\nstatefarm\r\nstc\r\nstcgroup\r\nstockholm\r\nstorage\r\n"
    "store\r\nstream\r\nstudio\r\nstudy\r\nstyle\r\nsu\r\nsucks\r\nsupplies\r\nsupply\r\nsupport\r\nsurf\r\n"
    "surgery\r\nsuzuki\r\nsv\r\nswatch\r\nswiss\r\nsx\r\nsy\r\nsydney\r\nsystems\r\nsz\r\n"
    "tab\r\ntaipei\r\ntalk\r\ntaobao\r\ntarget\r\ntatamotors\r\ntatar\r\ntattoo\r\ntax\r\ntaxi\r\ntc\r\ntci\r\n"
    "td\r\ntdk\r\nteam\r\ntech\r\ntechnology\r\ntel\r\ntemasek\r\ntennis\r\nteva\r\ntf\r\ntg\r\nth\r\nthd\r\n"
    "theater\r\ntheatre\r\ntiaa\r\ntickets\r\ntienda\r\ntips\r\ntires\r\ntirol\r\ntj\r\ntjmaxx\r\ntjx\r\ntk\r\n"
    "tkmaxx\r\ntl\r\ntm\r\ntmall\r\ntn\r\nto\r\ntoday\r\ntokyo\r\ntools\r\ntop\r\ntoray\r\ntoshiba\r\ntotal\r\n"
    "tours\r\ntown\r\ntoyota\r\ntoys\r\ntr\r\ntrade\r\ntrading\r\ntraining\r\ntravel\r\ntravelers\r\n"
    "travelersinsurance\r\ntrust\r\ntrv\r\ntt\r\ntube\r\ntui\r\ntunes\r\ntushu\r\ntv\r\ntvs\r\ntw\r\ntz\r\n"
    "ua\r\nubank\r\nubs\r\nug\r\nuk\r\nunicom\r\nuniversity\r\nuno\r\nuol\r\nups\r\nus\r\nuy\r\nuz\r\n"
    "va\r\nvacations\r\nvana\r\nvanguard\r\nvc\r\nve\r\nvegas\r\nventures\r\nverisign\r\nversicherung\r\n"
    "vet\r\nvg\r\nvi\r\nviajes\r\nvideo\r\nvig\r\nviking\r\nvillas\r\nvin\r\nvip\r\nvirgin\r\nvisa\r\n"
    "vision\r\nviva\r\nvivo\r\nvlaanderen\r\nvn\r\nvodka\r\nvolvo\r\nvote\r\nvoting\r\nvoto\r\nvoyage\r\nvu\r\n"
    "wales\r\nwalmart\r\nwalter\r\nwang\r\nwanggou\r\nwatch\r\nwatches\r\nweather\r\nweatherchannel\r\n"
    "webcam\r\nweber\r\nwebsite\r\nwed\r\nwedding\r\nweibo\r\nweir\r\nwf\r\nwhoswho\r\nwien\r\nwiki\r\n"
    "williamhill\r\nwin\r\nwindows\r\nwine\r\nwinners\r\nwme\r\nwoodside\r\nwork\r\nworks\r\nworld\r\nwow\r\n"
    "ws\r\nwtc\r\nwtf\r\n"
    "xbox\r\nxerox\r\nxihuan\r\nxin\r\nxn--11b4c3d\r\nxn--1ck2e1b\r\nxn--1qqw23a\r\nxn--2scrj9c\r\n"
    "xn--30rr7y\r\nxn--3bst00m\r\nxn--3ds443g\r\nxn--3e0b707e\r\nxn--3hcrj9c\r\nxn--3pxu8k\r\nxn--42c2d9a\r\n"
    "xn--45br5cyl\r\nxn--45brj9c\r\nxn--45q11c\r\nxn--4dbrk0ce\r\nxn--4gbrim\r\nxn--54b7fta0cc\r\n"
    "xn--55qw42g\r\nxn--55qx5d\r\nxn--5su34j936bgsg\r\nxn--5tzm5g\r\nxn--6frz82g\r\nxn--6qq986b3xl\r\n"
    "xn--80adxhks\r\nxn--80ao21a\r\nxn--80aqecdr1a\r\nxn--80asehdb\r\nxn--80aswg\r\nxn--8y0a063a\r\n"
    "xn--90a3ac\r\nxn--90ae\r\nxn--90ais\r\nxn--9dbq2a\r\nxn--9et52u\r\nxn--9krt00a\r\nxn--b4w605ferd\r\n"
    "xn--bck1b9a5dre4c\r\nxn--c1avg\r\nxn--c2br7g\r\nxn--cck2b3b\r\nxn--cckwcxetd\r\nxn--cg4bki\r\n"
    "xn--clchc0ea0b2g2a9gcd\r\nxn--czr694b\r\nxn--czrs0t\r\nxn--czru2d\r\nxn--d1acj3b\r\nxn--d1alf\r\n"
    "xn--e1a4c\r\nxn--eckvdtc9d\r\nxn--efvy88h\r\nxn--fct429k\r\nxn--fhbei\r\nxn--fiq228c5hs\r\nxn--fiq64b\r\n"
    "xn--fiqs8s\r\nxn--fiqz9s\r\nxn--fjq720a\r\nxn--flw351e\r\nxn--fpcrj9c3d\r\nxn--fzc2c9e2c\r\n"
    "xn--fzys8d69uvgm\r\nxn--g2xx48c\r\nxn--gckr3f0f\r\nxn--gecrj9c\r\nxn--gk3at1e\r\nxn--h2breg3eve\r\n"
    "xn--h2brj9c\r\nxn--h2brj9c8c\r\nxn--hxt814e\r\nxn--i1b6b1a6a2e\r\nxn--imr513n\r\nxn--io0a7i\r\n"
    "xn--j1aef\r\nxn--j1amh\r\nxn--j6w193g\r\nxn--jlq480n2rg\r\nxn--jvr189m\r\nxn--kcrx77d1x4a\r\n"
    "xn--kprw13d\r\nxn--kpry57d\r\nxn--kput3i\r\nxn--l1acc\r\nxn--lgbbat1ad8j\r\nxn--mgb9awbf\r\n"
    "xn--mgba3a3ejt\r\nxn--mgba3a4f16a\r\nxn--mgba7c0bbn0a\r\nxn--mgbaam7a8h\r\nxn--mgbab2bd\r\n"
    "xn--mgbah1a3hjkrd\r\nxn--mgbai9azgqp6j\r\nxn--mgbayh7gpa\r\nxn--mgbbh1a\r\nxn--mgbbh1a71e\r\n"
    "xn--mgbc0a9azcg\r\nxn--mgbca7dzdo\r\nxn--mgbcpq6gpa1a\r\nxn--mgberp4a5d4ar\r\nxn--mgbgu82a\r\n"
    "xn--mgbi4ecexp\r\nxn--mgbpl2fh\r\nxn--mgbt3dhd\r\nxn--mgbtx2b\r\nxn--mgbx4cd0ab\r\nxn--mix891f\r\n"
    "xn--mk1bu44c\r\nxn--mxtq1m\r\nxn--ngbc5azd\r\nxn--ngbe9e0a\r\nxn--ngbrx\r\nxn--node\r\nxn--nqv7f\r\n"
    "xn--nqv7fs00ema\r\nxn--nyqy26a\r\nxn--o3cw4h\r\nxn--ogbpf8fl\r\nxn--otu796d\r\nxn--p1acf\r\nxn--p1ai\r\n"
    "xn--pgbs0dh\r\nxn--pssy2u\r\nxn--q7ce6a\r\nxn--q9jyb4c\r\nxn--qcka1pmc\r\nxn--qxa6a\r\nxn--qxam\r\n"
    "xn--rhqv96g\r\nxn--rovu88b\r\nxn--rvc1e0am3e\r\nxn--s9brj9c\r\nxn--ses554g\r\nxn--t60b56a\r\nxn--tckwe\r\n"
    "xn--tiq49xqyj\r\nxn--unup4y\r\nxn--vermgensberater-ctb\r\nxn--vermgensberatung-pwb\r\nxn--vhquv\r\n"
    "xn--vuq861b\r\nxn--w4r85el8fhu5dnra\r\nxn--w4rs40l\r\nxn--wgbh1c\r\nxn--wgbl6a\r\nxn--xhq521b\r\n"
    "xn--xkc2al3hye2a\r\nxn--xkc2dl3a5ee0h\r\nxn--y9a3aq\r\nxn--yfro4i67o\r\nxn--ygbi2ammx\r\nxn--zfr164b\r\n"
    "xxx\r\nxyz\r\n"
    "yachts\r\nyahoo\r\nyamaxun\r\nyandex\r\nye\r\nyodobashi\r\nyoga\r\nyokohama\r\nyou\r\nyoutube\r\nyt\r\n"
    "yun\r\n"
    "za\r\nzappos\r\nzara\r\nzero\r\nzip\r\nzm\r\nzone\r\nzuerich\r\nzw\r\n";

// Compares whole entries, so the caller passes the bare last label: "com" is found in COMMON_TLDS,
// but ".com", "x.com" and "co.uk" are not. Only the query is lower-cased, which means every table
// entry has to be written in lower case; an entry with a capital letter could never match. The
// scan is linear and stops at the first hit, so the tables need no sorting and a duplicate entry
// would change nothing. Taking the table as auto lets one function serve arrays of different
// lengths.
bool contains(const auto& table, std::string_view tld) {
    // Lower-cased once, before the scan, because callers may pass the label as the user typed it:
    // "Wif" becomes "wif" and matches. The copy also leaves the caller's view untouched.
    const std::string lower = ascii::lower(tld);
    // The entries are string views and the key is a string; the comparison is by content and
    // length, so "co" does not match "com". An absent domain runs through the whole table, at most
    // 123 comparisons here.
    return std::find(table.begin(), table.end(), lower) != table.end();
}

}  // namespace

// The length is part of the type and has to change with the entries. One entry too many does not
// compile, but one too few leaves an empty view at the end, and an empty domain would then count
// as a member. The order looks alphabetical but is not strictly so: "pg" follows "podcast", and a
// binary search could miss it. Membership does not rule out ordinary DNS either, since "pg" is
// also in ICANN_LIST; a caller that knows both systems has to decide which goes first.
const std::array<std::string_view, 123> UNSTOPPABLE_TLDS = {
    "888",      "ai4",           "altimist",   "amped",      "anyone",   "arculus",     "ask",
    "ath",      "aura",          "austin",     "awaken",     "bald",     "basenji",     "bay",
    "bch",      "bitget",        "bitscrunch", "blockchain", "bobi",     "boomer",      "bunni",
    "calicoin", "carbon",        "cashme",     "caw",        "cgai",     "chip",        "chomp",
    "clay",     "collect",       "dejay",      "demos",      "depin",    "derad",       "dfz",
    "digibyte", "digitalfuture", "doga",       "donut",      "dream",    "dsci",        "emir",
    "enigma",   "ethermail",     "go",         "goblin",     "gotchi",   "grow",        "hegecoin",
    "hi",       "horizen",       "housecoin",  "imtoken",    "kingdom",  "kryptic",     "learn",
    "lfg",      "ltc",           "lunar",      "manga",      "marketer", "mery",        "metropolis",
    "miku",     "ministry",      "mobix",      "moon",       "mooncat",  "mumu",        "mycircle",
    "nibi",     "npc",           "og",         "ohm",        "onchain",  "openx",       "pack",
    "pastor",   "pbdx",          "pendle",     "pengu",      "pilot",    "podcast",     "pg",
    "pokt",     "polygon",       "presearch",  "propykeys",  "pundi",    "quantum",     "rad",
    "raiin",    "retardio",      "secret",     "smobler",    "sonic",    "south",       "spend",
    "stepn",    "super",         "supernova",  "swamp",      "tball",    "tea",         "tigershark",
    "tribe",    "troll",         "u",          "ubu",        "undeads",  "unstoppable", "verge",
    "web3",     "wif",           "wifi",       "witg",       "wrkx",     "x",           "xec",
    "xyo",      "xz1",           "yellow",     "zano",
};

// A subset of UNSTOPPABLE_TLDS: each of these 14 entries also appears there. Keep it so when
// adding one, because a domain listed only here would make is_unstoppable_non_evm_tld true while
// is_unstoppable_tld stays false, and code that asks the broader question first would never get to
// this one.
const std::array<std::string_view, 14> UNSTOPPABLE_NON_EVM_TLDS = {
    "wif",   "aura",  "bobi",    "mery",     "demos",    "pengu",     "sonic",
    "swamp", "troll", "undeads", "hegecoin", "retardio", "housecoin", "tigershark",
};

// None of these five appears in the other arrays or in ICANN_LIST, so a match here is not
// contested by another table. An addition should be checked against them, since the lookups are
// separate and nothing at compile time reports an overlap.
const std::array<std::string_view, 5> FREENAME_TLDS = {
    "kiv", "token", "hodl", "metaverse", "genesis",
};

// A short selection, not a copy of ICANN_LIST: "academy" is in that text but not here, so a miss
// does not mean that a domain is absent from DNS. Nor is it a pure subset. The last six entries,
// "localhost", "test", "example", "invalid", "local" and "onion", are special-use names that the
// ICANN text does not contain. No entry is shared with UNSTOPPABLE_TLDS or FREENAME_TLDS, so at
// present a domain found here is not claimed by either of those.
const std::array<std::string_view, 88> COMMON_TLDS = {
    "com",   "org",    "net",   "edu",  "gov",     "mil",       "int",  "co",      "io",      "ai",     "app",
    "dev",   "me",     "tv",    "cc",   "us",      "uk",        "ca",   "au",      "de",      "fr",     "jp",
    "cn",    "ru",     "br",    "in",   "it",      "nl",        "se",   "no",      "fi",      "dk",     "es",
    "pt",    "pl",     "cz",    "at",   "ch",      "be",        "ie",   "nz",      "za",      "mx",     "ar",
    "cl",    "kr",     "tw",    "sg",   "hk",      "info",      "biz",  "name",    "pro",     "museum", "coop",
    "aero",  "travel", "jobs",  "mobi", "tel",     "asia",      "cat",  "post",    "xyz",     "online", "site",
    "store", "tech",   "space", "fun",  "website", "cloud",     "icu",  "top",     "club",    "vip",    "shop",
    "work",  "ltd",    "group", "live", "social",  "localhost", "test", "example", "invalid", "local",  "onion",
};

// Returns a view of a string literal, so nothing is copied and the view stays valid for the whole
// run. The text still has its CR LF endings, including one after the last entry; searching it
// directly for "com" would also hit inside "community" or "company". Split it with list_lines
// before comparing entries.
std::string_view icann_list_text() { return ICANN_LIST; }

// Splits on LF and accepts CR LF as well, keeping the order and any duplicates. For
// "aaa\r\naarp\r\n", which is 11 bytes, the first pass ends at 4 and yields "aaa", the second runs
// from 5 to 10 and yields "aarp", and the third starts at 11, finds an empty rest and adds
// nothing. Empty input gives an empty vector. Case, spaces and comment lines are kept as they are,
// so a caller with a looser format has to filter the result itself.
std::vector<std::string> list_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The bound includes start equal to the size, which happens for empty text and after a final
    // LF. That pass sees an empty line, which is dropped, and then moves start past the size to
    // end the loop. It also keeps substr within its allowed range, as a start beyond the size
    // would throw.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without LF runs to the end of the text. The replacement matters for the step
        // below too: npos + 1 wraps to 0, which would send the loop back to the beginning forever.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Has to come before the empty test, so that a blank line written as CR LF is dropped and
        // not stored as a lone CR. One CR is removed at most; others remain part of the entry.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Builds an owned string from the view, so the result stays valid after the caller's text
        // is gone.
        if (!line.empty()) lines.emplace_back(line);
        // Skips the LF itself; starting at end would find the same LF again and never advance.
        start = end + 1;
    }
    return lines;
}

// True for the entries of UNSTOPPABLE_NON_EVM_TLDS as well, so this alone does not tell the two
// groups apart: "bay" and "wif" both give true.
bool is_unstoppable_tld(std::string_view tld) { return contains(UNSTOPPABLE_TLDS, tld); }

// False has two meanings: the domain is in UNSTOPPABLE_TLDS but not in the smaller table, like
// "bay", or it is in neither, like "com". A caller that takes false as the remaining group has to
// ask is_unstoppable_tld too.
bool is_unstoppable_non_evm_tld(std::string_view tld) { return contains(UNSTOPPABLE_NON_EVM_TLDS, tld); }

// Letter case does not matter, so "KIV" and "kiv" both give true; a full name such as "x.kiv"
// gives false.
bool is_freename_tld(std::string_view tld) { return contains(FREENAME_TLDS, tld); }

// Answers from the short table alone. "COM" and "onion" give true, "academy" and "pg" give false
// although both are in ICANN_LIST, so use the split ICANN text where the full set is needed.
bool is_common_tld(std::string_view tld) { return contains(COMMON_TLDS, tld); }

}  // namespace nerim::resolver::tld_tables
