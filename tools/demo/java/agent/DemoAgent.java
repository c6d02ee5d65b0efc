package ferrowyn.demo.agent;

import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;

/** Stands in for the authentication agent: reports the server it was given and asks it once. */
public final class DemoAgent {
    private DemoAgent() {}

    public static void premain(String arg) {
        String root = arg == null ? "" : arg;
        System.out.println("[demo agent] authentication server: " + root);
        String answer;
        try {
            HttpURLConnection c = (HttpURLConnection) new URL(root).openConnection();
            c.setConnectTimeout(2000);
            c.setReadTimeout(2000);
            int code = c.getResponseCode();
            try (InputStream in = c.getInputStream()) {
                String body = new String(in.readAllBytes(), StandardCharsets.UTF_8);
                answer = "answers " + code + (body.contains("serverName") ? ", metadata present" : ", no metadata");
            }
        } catch (Exception e) {
            answer = "unreachable (" + e + ")";
        }
        System.out.println("[demo agent] server " + answer);
        System.setProperty("ferrowyn.demo.agent", root + " (" + answer + ")");
    }
}
