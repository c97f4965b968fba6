// The JSON writer: nesting, separators and strings of any bytes.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// What a writer wrote into a stream in memory.
class Written
{
  public:
    // open_memstream keeps the addresses of data_ and size_ and brings them up to date only at
    // fflush or fclose.
    Written() : stream_(open_memstream(&data_, &size_)) {}
    ~Written()
    {
        // Closing comes before freeing: fclose may still write to the buffer, and the buffer is
        // the caller's to free afterwards.
        if (stream_ != nullptr)
            std::fclose(stream_);
        std::free(data_);
    }
    // A copy would close the same stream and free the same buffer a second time.
    Written(const Written &) = delete;
    Written &operator=(const Written &) = delete;
    std::FILE *Stream() const { return stream_; }
    // Flushes first so that data_ and size_ are current; the explicit size keeps NUL bytes in the
    // text.
    std::string Text()
    {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

  private:
    char *data_ = nullptr;
    size_t size_ = 0;
    // Declared last, so that the initialisers of data_ and size_ run before open_memstream stores
    // into them, not after.
    std::FILE *stream_;
};

TEST(JsonWriter, NestsAndSeparatesValues)
{
    Written out;
    hostside::JsonWriter json(out.Stream());
    json.BeginObject();
    json.Key("a");
    json.BeginArray();
    json.EndArray();
    json.Key("b");
    json.BeginArray();
    json.Number(static_cast<uint64_t>(18446744073709551615ULL));
    json.Number(static_cast<int64_t>(-9223372036854775807LL - 1));
    json.Bool(true);
    json.Bool(false);
    json.BeginObject();
    json.EndObject();
    json.BeginObject();
    json.Key("c");
    json.String("");
    json.Key("d");
    json.Number(static_cast<int64_t>(0));
    json.EndObject();
    json.EndArray();
    json.Key("e");
    json.BeginString();
    json.StringPart("x\"", 2);
    json.StringPart("", 0);
    json.StringPart("\\y", 2);
    json.EndString();
    json.EndObject();
    EXPECT_EQ(out.Text(), "{\"a\":[],\"b\":[18446744073709551615,-9223372036854775808,true,false,"
                          "{},{\"c\":\"\",\"d\":0}],\"e\":\"x\\\"\\\\y\"}");
}

TEST(JsonWriter, EscapesEveryByteOutsidePrintableAscii)
{
    Written out;
    hostside::JsonWriter json(out.Stream());
    json.String(std::string("\0\x01\x1F \x7E\x7F\x80\xFF\n\"\\/", 12));
    EXPECT_EQ(out.Text(), "\"\\u0000\\u0001\\u001F ~\\u007F\\u0080\\u00FF\\u000A\\\"\\\\/\"");
}

TEST(JsonWriter, CopiesAValueWrittenElsewhere)
{
    Written spool;
    hostside::JsonWriter inner(spool.Stream());
    inner.BeginArray();
    inner.Number(static_cast<uint64_t>(1));
    inner.Number(static_cast<uint64_t>(2));
    inner.EndArray();
    std::fflush(spool.Stream());
    std::FILE *copy = std::tmpfile();
    ASSERT_NE(copy, nullptr);
    const std::string text = spool.Text();
    std::fwrite(text.data(), 1, text.size(), copy);

    Written out;
    hostside::JsonWriter json(out.Stream());
    json.BeginArray();
    json.Bool(true);
    json.Copy(copy);
    json.Bool(false);
    json.EndArray();
    std::fclose(copy);
    EXPECT_EQ(out.Text(), "[true,[1,2],false]");
}

// A report's fields go out as members of the object already begun, after
// the members written before them, each value as its kind writes it.
TEST(JsonWriter, WritesFieldsAsMembersInOrder)
{
    using hostside::JsonField;
    using hostside::JsonText;
    Written out;
    hostside::JsonWriter json(out.Stream());
    json.BeginObject();
    json.Key("before");
    json.Bool(true);
    json.Members(
        {{"plain", JsonText::Plain, "a\tb"},
         {"outside", JsonText::Outside, "a\tb"},
         {"none", std::vector<std::string>()},
         {"texts", std::vector<std::string>{"x", "\"y\""}},
         {"unsigned", static_cast<uint64_t>(18446744073709551615ULL)},
         {"signed", static_cast<int64_t>(-9223372036854775807LL - 1)},
         {"flag", false},
         {"objects", std::vector<std::vector<JsonField>>{
                         {}, {{"n", static_cast<int64_t>(7)}, {"t", JsonText::Plain, "z"}}}}});
    json.Members({});
    json.Members({{"after", true}});
    json.EndObject();
    EXPECT_EQ(out.Text(), "{\"before\":true,\"plain\":\"a\\u0009b\",\"outside\":\"a\\\\tb\","
                          "\"none\":[],\"texts\":[\"x\",\"\\\\\\\"y\\\\\\\"\"],"
                          "\"unsigned\":18446744073709551615,\"signed\":-9223372036854775808,"
                          "\"flag\":false,\"objects\":[{},{\"n\":7,\"t\":\"z\"}],\"after\":true}");
}

} // namespace
